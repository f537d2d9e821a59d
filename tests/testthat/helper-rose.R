# Direct calls of the rose routine, and a plain R version of the whole rose
# that collects every grid-line crossing and sorts them. R's arithmetic is
# IEEE double without fused operations and its sin, cos, exp, log and ^
# call the same C library, so with the operations written in the same order
# it agrees with the native routine to the bit.

rose_call <- function(roughness = matrix(0.03, 20, 20), x0 = 5, y0 = 5, dx = 10, dy = 10,
                      target_x = 100, target_y = 100, z0_ref = 0.03, height = 10,
                      blend_height = 60, max_fetch = 1000, n_dir = 4L, directions = NULL,
                      use_boundary = FALSE, z0_off_map = NA_real_, boundary_x = NA_real_,
                      z0_beyond_boundary = NA_real_) {
  .Call(`_pelmarok_memory_rose_native`, roughness, x0, y0, dx, dy, target_x, target_y,
        z0_ref, height, blend_height, max_fetch, n_dir, directions, use_boundary,
        z0_off_map, boundary_x, z0_beyond_boundary)
}

# Result of rose_call(...) or its error message, for comparing outcomes.
rose_outcome <- function(f, args) {
  tryCatch(do.call(f, args), error = function(e) conditionMessage(e))
}

reference_rose <- function(roughness = matrix(0.03, 20, 20), x0 = 5, y0 = 5, dx = 10, dy = 10,
                           target_x = 100, target_y = 100, z0_ref = 0.03, height = 10,
                           blend_height = 60, max_fetch = 1000, n_dir = 4L, directions = NULL,
                           use_boundary = FALSE, z0_off_map = NA_real_, boundary_x = NA_real_,
                           z0_beyond_boundary = NA_real_) {
  n_rows <- nrow(roughness)
  n_cols <- ncol(roughness)
  if (!is.null(directions)) n_dir <- length(directions)
  x_min <- x0 - 0.5 * dx
  y_min <- y0 - 0.5 * dy
  x_max <- n_cols * dx + x_min
  y_max <- n_rows * dy + y_min
  # of the validation, only the target check: the random cases meet no other
  if (x_min > target_x || target_x > x_max || y_min > target_y || target_y > y_max) {
    stop("Target outside map")
  }
  profile_ratio <- function(z0) log(height / z0) / log(blend_height / z0)

  cell <- function(v, low, size, count) {
    f <- floor((v - low) / size)
    if (is.na(f) || f < -2^31 || f > 2^31 - 1 || f < 0 || f >= count) NA else f
  }
  roughness_at <- function(x, y) {
    if (use_boundary && x > boundary_x) return(z0_beyond_boundary)
    col <- cell(x, x_min, dx, n_cols)
    row <- cell(y, y_min, dy, n_rows)
    if (!is.na(col) && !is.na(row)) return(roughness[row + 1, col + 1])
    if (use_boundary) return(z0_off_map)
    stop("Ray midpoint outside clipped support")
  }

  trace <- function(angle) {
    radians <- pi * angle / 180
    s <- sin(radians)
    c <- cos(radians)
    if (abs(s) < 1e-14) s <- 0
    if (abs(c) < 1e-14) c <- 0
    L <- max_fetch
    if (!use_boundary) {
      cut <- function(L, v) if (v < L) v else L
      if (s > 0) L <- cut(L, (x_max - target_x) / s)
      if (s < 0) L <- cut(L, (x_min - target_x) / s)
      if (c > 0) L <- cut(L, (y_max - target_y) / c)
      if (c < 0) L <- cut(L, (y_min - target_y) / c)
      if (L <= 0) stop("No upwind support")
    }
    t <- c(0, L)
    inside <- function(v) v[0 < v & v < L]
    if (s != 0) t <- c(t, inside((seq(0, n_cols) * dx + x_min - target_x) / s))
    if (c != 0) t <- c(t, inside((seq(0, n_rows) * dy + y_min - target_y) / c))
    if (s != 0 && use_boundary) t <- c(t, inside((boundary_x - target_x) / s))
    t <- sort(t)
    tolerance <- (if (L > 1) L else 1) * 2^-46
    kept <- t[1]
    for (v in t[-1]) if (v - kept[length(kept)] > tolerance) kept <- c(kept, v)
    if (length(kept) < 2) stop("Insufficient positive ray support")
    if (abs(L - kept[length(kept)]) <= tolerance) kept[length(kept)] <- L
    z <- numeric(length(kept) - 1)
    for (k in seq_along(z)) {
      m <- (kept[k] + kept[k + 1]) * 0.5
      z[k] <- roughness_at(m * s + target_x, target_y + m * c)
    }
    list(L = L, t = kept, z = z)
  }

  direction <- factor <- tail_weight <- numeric(n_dir)
  for (i in seq_len(n_dir)) {
    theta <- if (is.null(directions)) (i - 1) * 360 / n_dir else as.double(directions[i])
    direction[i] <- theta
    if (!is.finite(theta)) stop("Invalid direction")
    log_sum <- 0
    tail <- 0
    for (offset in c(-2.5, 0, 2.5)) {
      ray <- trace(offset + theta)
      t <- ray$t
      z <- ray$z
      n <- length(t)
      M <- z[1] * (height / (0.75 * z[1]))^1.25
      w <- exp(-t / M)
      S <- 0
      if (n > 2) for (k in 2:(n - 1)) S <- S + (w[k - 1] - w[k]) * profile_ratio(z[k - 1])
      S <- S + w[n - 1] * profile_ratio(z[n - 1])
      log_sum <- log_sum + log(S)
      ray_tail <- exp(-ray$L / M)
      if (ray_tail > tail) tail <- ray_tail
    }
    factor[i] <- exp(log_sum / 3) / profile_ratio(z0_ref)
    tail_weight[i] <- tail
  }
  list(direction = direction, factor = factor, tail_weight = tail_weight)
}

# The next double above a positive normal x.
nextafter_up <- function(x) x + 2^(floor(log2(x)) - 52)
