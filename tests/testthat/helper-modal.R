# Direct calls of the modal routine and an R re-implementation of its
# operator, written in the routine's own order of operations so that the
# two can be compared with identical().

# The flat 3 x 3 problem with one mode; any argument can be replaced.
modal_args <- function(...) {
  args <- list(terrain = rep(0, 9), n_rows = 3L, n_cols = 3L, cell_size = 1,
               inverse_scale = 2, modal_metric = 1, preconditioner = 1,
               preconditioner_eigenvalues = 4, forcing = 1, boundary_weight = 0.5,
               wind_col = 1, wind_row = 0, sample_height = 10, roughness_length = 0.1,
               reference_height = 10, sample_row = 1, sample_col = 1, tolerance = 1e-8,
               max_iterations = 100L, test_vector = NULL, targets = NULL)
  changes <- list(...)
  stopifnot(all(names(changes) %in% names(args)))
  args[names(changes)] <- changes
  args
}

modal_native_call <- function(...) {
  a <- modal_args(...)
  .Call(`_pelmarok_modal_native`, a$terrain, a$n_rows, a$n_cols, a$cell_size,
        a$inverse_scale, a$modal_metric, a$preconditioner, a$preconditioner_eigenvalues,
        a$forcing, a$boundary_weight, a$wind_col, a$wind_row, a$sample_height,
        a$roughness_length, a$reference_height, a$sample_row, a$sample_col, a$tolerance,
        a$max_iterations, a$test_vector, a$targets)
}

# Test mode on a problem given as a list of modal_args() changes.
modal_test_mode <- function(problem, x) {
  do.call(modal_native_call, c(problem, list(test_vector = x)))
}

# A small non-flat problem: 4 x 5 grid, two modes, asymmetric metric
# unless asked otherwise.
small_problem <- function(symmetric = FALSE, n_rows = 4L, n_cols = 5L, seed = 42) {
  set.seed(seed)
  n <- n_rows * n_cols
  metric <- matrix(c(1.3, 0.4, if (symmetric) 0.4 else -0.2, 0.9), 2)
  list(terrain = round(runif(n, 0, 3), 2), n_rows = n_rows, n_cols = n_cols, cell_size = 0.7,
       inverse_scale = c(0.8, 2.5), modal_metric = as.vector(metric),
       preconditioner = c(0.9, -0.3, 0.2, 1.1), preconditioner_eigenvalues = c(0.7, 3),
       forcing = c(1, 0.5), boundary_weight = 0.6)
}

# Index helpers on a row-major grid, 1-based, periodic.
wrap <- function(i, n) (i - 1) %% n + 1

# Terrain-derived fields, as the solver derives them.
terrain_fields <- function(p) {
  z <- matrix(p$terrain, p$n_rows, p$n_cols, byrow = TRUE)
  delta <- p$cell_size + p$cell_size
  cn <- wrap(seq_len(p$n_cols) + 1, p$n_cols); cp <- wrap(seq_len(p$n_cols) - 1, p$n_cols)
  rn <- wrap(seq_len(p$n_rows) + 1, p$n_rows); rp <- wrap(seq_len(p$n_rows) - 1, p$n_rows)
  sc <- (z[, cn] - z[, cp]) / delta
  sr <- (z[rn, ] - z[rp, ]) / delta
  g <- sqrt(sr * sr + (sc * sc + 1.0))
  list(sc = sc, sr = sr, g = g, nc = sc / g, nr = sr / g)
}

# The operator, step by step in the kernel's order, on matrices laid out as
# the grid (row r of the matrix is grid row r - 1).
reference_apply <- function(p, x) {
  K <- length(p$inverse_scale); R <- p$n_rows; C <- p$n_cols; N <- R * C
  f <- terrain_fields(p)
  M <- matrix(p$modal_metric, K, K); lambda <- p$inverse_scale; beta <- p$boundary_weight
  mode <- function(v, m) matrix(v[(m - 1) * N + seq_len(N)], R, C, byrow = TRUE)
  cn <- wrap(seq_len(C) + 1, C); cp <- wrap(seq_len(C) - 1, C)
  rn <- wrap(seq_len(R) + 1, R); rp <- wrap(seq_len(R) - 1, R)
  S <- L <- matrix(0, R, C)
  U <- V <- rep(list(matrix(0, R, C)), K)
  for (a in seq_len(K)) {
    xa <- mode(x, a)
    S <- S + xa
    L <- xa * lambda[a] + L
    for (j in seq_len(K)) {
      pj <- M[a, j]; w <- lambda[a] * pj
      U[[j]] <- xa * pj + U[[j]]
      V[[j]] <- xa * w + V[[j]]
    }
  }
  q <- 1 / (p$cell_size + p$cell_size)
  t1 <- (S[, cn] - S[, cp]) * (-f$nc); t1 <- t1 * q
  t2 <- (S[rn, ] - S[rp, ]) * f$nr; t2 <- t2 * q
  b <- (t1 - t2) - f$g * L
  bc <- b * f$nc; bd <- b * f$nr
  Gc <- lapply(seq_len(K), function(j) (U[[j]][, cn] - U[[j]][, cp]) * q + f$sc * V[[j]])
  Gr <- lapply(seq_len(K), function(j) (U[[j]][rn, ] - U[[j]][rp, ]) * q + f$sr * V[[j]])
  D <- ((bc[, cn] - bc[, cp]) + (bd[rn, ] - bd[rp, ])) * q
  y <- lapply(seq_len(K), function(j) {
    e1 <- ((Gc[[j]] * f$sc + Gr[[j]] * f$sr) + V[[j]]) * lambda[j]
    e2 <- ((Gc[[j]][, cn] - Gc[[j]][, cp]) + (Gr[[j]][rn, ] - Gr[[j]][rp, ])) * q
    e3 <- (D - (lambda[j] * b) * f$g) * beta
    as.vector(t((e1 - e2) + e3))
  })
  unlist(y)
}

# Dense matrices of the operator and the preconditioner, column by column
# from test mode.
dense_operators <- function(p) {
  n <- length(p$inverse_scale) * p$n_rows * p$n_cols
  cols <- lapply(seq_len(n), function(i) modal_test_mode(p, replace(numeric(n), i, 1)))
  list(A = sapply(cols, `[[`, "apply"), P = sapply(cols, `[[`, "precondition"))
}

# Right-hand side of the solve for a background wind.
reference_rhs <- function(p, wind_col, wind_row) {
  f <- terrain_fields(p)
  unlist(lapply(p$forcing, function(fm) as.vector(t((f$sc * wind_col + f$sr * wind_row) * (-fm)))))
}

# Wind of a modal solution x at cell (r, c) (0-based) and height h.
reference_cell_wind <- function(p, x, r, c, h, wind_col, wind_row, z0, href) {
  f <- terrain_fields(p); N <- p$n_rows * p$n_cols
  F <- log1p(h / z0) / log1p(href / z0)
  u <- wind_col * F; v <- F * wind_row; w <- 0
  k <- r * p$n_cols + c + 1
  at <- function(rr, cc) (wrap(rr + 1, p$n_rows) - 1) * p$n_cols + wrap(cc + 1, p$n_cols)
  for (a in seq_along(p$inverse_scale)) {
    xa <- x[(a - 1) * N + seq_len(N)]
    lambda <- p$inverse_scale[a]
    ncoef <- xa[k] * lambda
    E <- exp((-lambda) * h)
    dc <- (xa[at(r, c + 1)] - xa[at(r, c - 1)]) / (p$cell_size + p$cell_size)
    dr <- (xa[at(r + 1, c)] - xa[at(r - 1, c)]) / (p$cell_size + p$cell_size)
    u <- u + ((f$sc[r + 1, c + 1] * ncoef) + dc) * E
    v <- v + ((f$sr[r + 1, c + 1] * ncoef) + dr) * E
    w <- w - ncoef * E
  }
  c(u, v, w)
}
