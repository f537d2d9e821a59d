#' Fill missing cells of a map smoothly
#'
#' Fills the `NA` cells of a terrain (or any map of a smooth quantity) with
#' the smoothest surface that meets the known cells around them: each
#' filled cell is the mean of its four neighbours (a discrete harmonic
#' function, like a membrane stretched over the gap's rim). The surface has
#' no ridges or terraces of its own, so the flow solver sees no features in
#' the gaps beyond the slope from one side of the gap to the other. Known
#' cells are kept as they are.
#'
#' The fill is solved by conjugate gradients on the missing cells with a
#' multigrid preconditioner, whose work grows about in step with the number
#' of missing cells whatever the shape of the gaps, long thin maps
#' included. Along the map's edges the surface meets the edge at a right
#' angle.
#'
#' A wide gap (the sea, the area beyond a border) becomes a gentle surface
#' between the heights on its rim. For the flow solver that is what such a
#' gap should be; for other uses, keep in mind that nothing inside a gap
#' was measured.
#'
#' @param x A numeric matrix or a single-layer terra `SpatRaster` with `NA`
#'   cells.
#' @param tolerance The largest error to leave in a filled cell, as a share
#'   of the range of the known values (the error is estimated by one
#'   multigrid cycle on what is left of the equations, with a margin). A
#'   `tolerance` below rounding cannot be met: `fill_gaps()` then warns and
#'   returns the best fill it reached.
#' @return `x` with its `NA` cells filled, of the same class and shape.
#' @seealso [modal_flow()], which refuses terrain with `NA` cells.
#' @export
#' @examples
#' terrain <- maunga_whau()$terrain
#' holed <- terrain
#' holed[20:35, 30:50] <- NA          # a missing block across the crater rim
#' holed[1:5, ] <- NA                 # and a missing strip along the south edge
#' filled <- fill_gaps(holed)
#' range(filled - terrain)
#' flow <- modal_flow(filled, cell_size = 10, site = c(400, 270))
fill_gaps <- function(x, tolerance = 1e-7) {
  check_scalar(tolerance, "tolerance", min = 0, strict = TRUE)
  if (is_spat_raster(x)) {
    require_terra()
    if (terra::nlyr(x) != 1) {
      stop_arg("x", sprintf("must have a single layer, not %d", terra::nlyr(x)),
               hint = "Fill one layer at a time, selecting it with x[[i]].")
    }
    values <- terra::as.matrix(x, wide = TRUE)
    out <- x
    terra::values(out) <- as.vector(t(fill_matrix(values, tolerance)))
    return(out)
  }
  if (is.data.frame(x) || !is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop_arg("x", "must be a numeric matrix or a terra SpatRaster")
  }
  storage.mode(x) <- "double"
  fill_matrix(x, tolerance)
}

fill_matrix <- function(z, tolerance) {
  known <- !is.na(z)
  if (all(known)) return(z)
  if (!any(known)) {
    stop_arg("x", "has no known cells to fill from",
             hint = "Check that the map covers the area with data.")
  }
  if (any(is.infinite(z[known]))) stop_arg("x", "must not have infinite values")
  low <- min(z[known])
  high <- max(z[known])
  # Solved in units of half the range about its middle, so that heights
  # near the largest doubles neither overflow in a sum of four neighbours
  # nor lose the tolerance to rounding (halves first: high - low may overflow).
  middle <- low / 2 + high / 2
  half_range <- high / 2 - low / 2
  if (half_range == 0) {
    z[!known] <- low
    return(z)
  }
  scaled <- (z - middle) / half_range
  # The range is 2 in these units; the error estimate of harmonic_fill()
  # can fall short of the true error by a little (a tenth was seen on large
  # scattered gaps), so it is held to a quarter of the tolerance.
  filled <- harmonic_fill(scaled, known, 2 * tolerance / 4)[!known]
  # A harmonic fill stays within its rim's range; the clamp only undoes
  # rounding in the last bit.
  z[!known] <- pmin(pmax(middle + half_range * filled, low), high)
  z
}

# Solves the discrete Laplace equation on the missing cells: each missing
# cell equals the mean of its neighbours inside the map (so the surface
# meets the edges at a right angle), the known cells held fixed. Conjugate
# gradients on the missing cells, preconditioned by one multigrid V-cycle,
# converge in a number of iterations that hardly grows with the size or the
# shape of the gaps. Returns the values of the missing cells, in the order
# of which(!known). `step` is the largest error to leave in any cell.
harmonic_fill <- function(z, known, step, max_iterations = 500L) {
  levels <- multigrid_levels(!known)
  fine <- levels[[1]]
  # The known cells' pull on their missing neighbours, and a start at the
  # middle of the range (scaled: 0).
  held <- c(z, 0)
  held[c(!known, FALSE)] <- 0
  rhs <- c(neighbour_sum(fine, fine$sets[[1]], held), neighbour_sum(fine, fine$sets[[2]], held))
  x <- numeric(length(fine$cells))
  r <- rhs
  p <- NULL
  checked <- Inf
  for (iteration in seq_len(max_iterations)) {
    s <- v_cycle(levels, 1L, r)
    # The preconditioned residual estimates the error left in each cell.
    remaining <- max(abs(s))
    if (remaining <= step) {
      # The updated residual drifts from the true one at rounding level, so
      # an end is confirmed on the true residual; from there the iteration
      # starts anew, unless the true error stopped falling (rounding).
      r <- rhs - apply_laplacian(fine, x)
      s <- v_cycle(levels, 1L, r)
      remaining <- max(abs(s))
      if (remaining <= step || remaining > checked / 2) break
      checked <- remaining
      p <- NULL
    }
    rs <- sum(r * s)
    p <- if (is.null(p)) s else s + (rs / rs_old) * p
    q <- apply_laplacian(fine, p)
    alpha <- rs / sum(p * q)
    x <- x + alpha * p
    r <- r - alpha * q
    rs_old <- rs
  }
  if (remaining > step) warn_plain(
    sprintf(paste("fill_gaps() stopped before reaching `tolerance`: the filled cells may be",
                  "off by up to %s of the range of the known values."),
            format(remaining / 2, digits = 2)),
    hint = sprintf("Use a `tolerance` of at least %s; smaller ones are below rounding.",
                   format(max(2 * remaining, 1e-15), digits = 1)))
  z[fine$cells] <- x
  z
}

# The grids of the V-cycle. Each level holds the missing ("free") cells of
# a grid, their neighbours' indices (into a vector of the grid's cells with
# one zero appended, which off-grid neighbours point at), the weights of
# couplings along rows and columns, and how it coarsens. A coarse cell is
# free only when its whole 2 x 2 block is, so every known cell keeps a
# known coarse cell and no coarse problem loses its fixed values. A
# dimension is halved while its couplings are at least as strong as the
# other's (or the other is one cell wide), which keeps long thin maps
# coarsening along their length; halving one dimension only halves the
# couplings along it and doubles those across it.
multigrid_levels <- function(free, weights = c(1, 1), coarsest = 600L) {
  level <- grid_level(free, weights)
  if (length(level$cells) <= coarsest || all(dim(free) == 1L)) {
    level$solve <- coarse_solver(level)
    return(list(level))
  }
  shape <- dim(free)
  halve <- shape > 1L & (weights >= rev(weights) | rev(shape) == 1L)
  coarse <- free
  if (halve[1]) coarse <- block_all(coarse, 1L)
  if (halve[2]) coarse <- t(block_all(t(coarse), 2L))
  level$halve <- halve
  level$transfer <- lapply(1:2, function(d) if (halve[d]) transfer_weights(shape[d]))
  if (!halve[2]) level$transfer[2] <- list(NULL)
  new_weights <- weights
  if (xor(halve[1], halve[2])) new_weights <- weights * ifelse(halve, 0.5, 2)
  c(list(level), multigrid_levels(coarse, new_weights, coarsest))
}

block_all <- function(free, d) {
  n <- nrow(free)
  odd <- seq(1L, n, by = 2L)
  free[odd, , drop = FALSE] & free[pmin(odd + 1L, n), , drop = FALSE]
}

grid_level <- function(free, weights) {
  n_rows <- nrow(free)
  n_cols <- ncol(free)
  outside <- n_rows * n_cols + 1L
  cells <- which(free)
  row <- (cells - 1L) %% n_rows + 1L
  col <- (cells - 1L) %/% n_rows + 1L
  red <- (row + col) %% 2L == 0L
  # Cells are kept ordered by colour (red first), so that a sweep over one
  # colour reads whole vectors rather than subsets of them.
  colour_set <- function(keep) {
    cell <- cells[keep]
    r <- row[keep]
    k <- col[keep]
    neighbour <- function(step, beyond) {
      at <- cell + step
      at[beyond] <- outside
      at
    }
    list(cell = cell, below = neighbour(-1L, r == 1L), above = neighbour(1L, r == n_rows),
         left = neighbour(-n_rows, k == 1L), right = neighbour(n_rows, k == n_cols),
         diagonal = weights[1] * ((r > 1L) + (r < n_rows)) + weights[2] * ((k > 1L) + (k < n_cols)))
  }
  sets <- list(colour_set(red), colour_set(!red))
  list(shape = c(n_rows, n_cols), weights = weights, sets = sets,
       cells = c(sets[[1]]$cell, sets[[2]]$cell),
       diagonal = c(sets[[1]]$diagonal, sets[[2]]$diagonal))
}

# The weighted sum of the neighbours of one colour's cells, read from `v`,
# a vector of the whole grid plus a zero.
neighbour_sum <- function(level, set, v) {
  w <- level$weights
  w[1] * (v[set$below] + v[set$above]) + w[2] * (v[set$left] + v[set$right])
}

# The operator of the missing cells' equations, acting on values of the
# free cells (in level$cells order) with the known cells at zero.
apply_laplacian <- function(level, x, v = NULL) {
  if (is.null(v)) {
    v <- numeric(prod(level$shape) + 1L)
    v[level$cells] <- x
  }
  level$diagonal * x - c(neighbour_sum(level, level$sets[[1]], v),
                         neighbour_sum(level, level$sets[[2]], v))
}

# Red-black Gauss-Seidel sweeps; `order` reversed after the coarse
# correction keeps the V-cycle symmetric, as conjugate gradients need.
smooth <- function(level, v, rhs, order) {
  n_red <- length(level$sets[[1]]$cell)
  for (k in order) {
    set <- level$sets[[k]]
    part <- if (k == 1L) rhs[seq_len(n_red)] else rhs[-seq_len(n_red)]
    v[set$cell] <- (part + neighbour_sum(level, set, v)) / set$diagonal
  }
  v
}

# One V-cycle on level `l` for right-hand side `rhs` (one value per free
# cell): an approximate solve of the level's equations from zero.
v_cycle <- function(levels, l, rhs) {
  level <- levels[[l]]
  if (!is.null(level$solve)) return(level$solve(rhs))
  v <- smooth(level, numeric(prod(level$shape) + 1L), rhs, 1:2)
  x <- v[level$cells]
  residual <- matrix(0, level$shape[1], level$shape[2])
  residual[level$cells] <- rhs - apply_laplacian(level, x, v)
  coarse <- transfer(residual, level, restrict = TRUE)
  below <- levels[[l + 1L]]
  correction <- matrix(0, nrow(coarse), ncol(coarse))
  if (length(below$cells) > 0L) {
    correction[below$cells] <- v_cycle(levels, l + 1L, coarse[below$cells])
  }
  v[level$cells] <- x + transfer(correction, level, restrict = FALSE)[level$cells]
  smooth(level, v, rhs, 2:1)[level$cells]
}

# Linear interpolation between the centres of coarse cells (2 x 2 blocks:
# fine cell i lies at coarse position i / 2 + 1 / 4), constant beyond the
# outermost centres so that edges stay free of any condition; restriction
# is its transpose.
transfer_weights <- function(n) {
  n_coarse <- (n + 1L) %/% 2L
  position <- pmin(pmax(seq_len(n) / 2 + 0.25, 1), n_coarse)
  lower <- floor(position)
  upper <- pmin(lower + 1L, n_coarse)
  share <- position - lower
  # The transpose, as up to four fine cells (2I - 2 to 2I + 1) feeding each
  # coarse cell I, with their weights (zero where a slot is off the map).
  coarse <- seq_len(n_coarse)
  feeds <- lapply(-2:1, function(offset) {
    fine <- 2L * coarse + offset
    inside <- fine >= 1L & fine <= n
    fine <- pmin(pmax(fine, 1L), n)
    weight <- ((lower[fine] == coarse) * (1 - share[fine]) + (upper[fine] == coarse) * share[fine])
    list(fine = fine, weight = ifelse(inside, weight, 0))
  })
  list(lower = lower, upper = upper, share = share, n_coarse = n_coarse, feeds = feeds)
}

transfer <- function(m, level, restrict) {
  if (level$halve[1]) {
    tw <- level$transfer[[1]]
    m <- if (restrict) {
      sum_feeds(tw$feeds, function(f) m[f$fine, , drop = FALSE] * f$weight)
    } else {
      m[tw$lower, , drop = FALSE] * (1 - tw$share) + m[tw$upper, , drop = FALSE] * tw$share
    }
  }
  if (level$halve[2]) {
    tw <- level$transfer[[2]]
    n <- nrow(m)
    m <- if (restrict) {
      sum_feeds(tw$feeds, function(f) m[, f$fine, drop = FALSE] * rep(f$weight, each = n))
    } else {
      m[, tw$lower, drop = FALSE] * rep(1 - tw$share, each = n) +
        m[, tw$upper, drop = FALSE] * rep(tw$share, each = n)
    }
  }
  m
}

# The sum of one term per feeding slot, without holding all four at once.
sum_feeds <- function(feeds, term) {
  total <- term(feeds[[1]])
  for (f in feeds[-1]) total <- total + term(f)
  total
}

# The coarsest level is solved exactly, by a Cholesky factor.
coarse_solver <- function(level) {
  m <- length(level$cells)
  if (m == 0L) return(function(rhs) numeric(0))
  position <- integer(prod(level$shape) + 1L)
  position[level$cells] <- seq_len(m)
  a <- diag(level$diagonal, m, m)
  for (side in c("below", "above", "left", "right")) {
    neighbour <- position[c(level$sets[[1]][[side]], level$sets[[2]][[side]])]
    inside <- neighbour > 0L
    w <- level$weights[if (side %in% c("below", "above")) 1L else 2L]
    a[cbind(seq_len(m)[inside], neighbour[inside])] <- -w
  }
  factor <- chol(a)
  function(rhs) backsolve(factor, backsolve(factor, rhs, transpose = TRUE))
}
