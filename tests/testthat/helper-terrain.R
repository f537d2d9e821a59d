# Exact potential flow over periodic terrain, independent of the solver:
# the first-order solution by fft(). Terrain matrices have row 1 south and
# square cells of `dx`; the wind (U east, V north) is the same at every
# height, and the disturbance is sampled at `height` above a flat datum.
linear_potential_flow <- function(z, dx, U, V, height) {
  wavenumbers <- function(n) {
    i <- seq_len(n) - 1
    2 * pi * ifelse(i <= n / 2, i, i - n) / (n * dx)
  }
  kx <- matrix(wavenumbers(ncol(z)), nrow(z), ncol(z), byrow = TRUE)
  ky <- matrix(wavenumbers(nrow(z)), nrow(z), ncol(z))
  k <- sqrt(kx^2 + ky^2)
  # phi = A exp(i k.x - |k| z), dphi/dz = U . grad h at the ground
  A <- ifelse(k > 0, -1i * (kx * U + ky * V) * fft(z) / pmax(k, 1e-300), 0) * exp(-k * height)
  back <- function(m) Re(fft(m, inverse = TRUE)) / length(z)
  list(u = back(1i * kx * A), v = back(1i * ky * A), w = back(-k * A))
}

# Potential flow over periodic terrain to second order in its heights,
# sampled `height` above the ground (where the solver samples), by fft():
# the potential phi1 + phi2 with dphi1/dz = U . grad h and
# dphi2/dz = div(h grad phi1) at z = 0 (the surface condition at z = h
# expanded about z = 0), and the first-order flow carried from the datum up
# to the ground, h d/dz. First-order theory is off by about the slope
# times the speed-up; this by its square. With `central = TRUE` every
# derivative is the grid's central difference instead: the answer the
# solver's grid can at best give, which tells resolution from the rest.
second_order_potential_flow <- function(z, dx, U, V, height, central = FALSE) {
  wavenumbers <- function(n) {
    i <- seq_len(n) - 1
    2 * pi * ifelse(i <= n / 2, i, i - n) / (n * dx)
  }
  kx <- matrix(wavenumbers(ncol(z)), nrow(z), ncol(z), byrow = TRUE)
  ky <- matrix(wavenumbers(nrow(z)), nrow(z), ncol(z))
  if (central) {
    kx <- sin(kx * dx) / dx
    ky <- sin(ky * dx) / dx
  }
  k <- sqrt(kx^2 + ky^2)
  over_k <- ifelse(k > 0, 1 / pmax(k, 1e-300), 0)
  back <- function(m) Re(fft(m, inverse = TRUE)) / length(z)
  first <- -1i * (kx * U + ky * V) * fft(z) * over_k
  second <- -1i * (kx * fft(z * back(1i * kx * first)) + ky * fft(z * back(1i * ky * first))) *
    over_k
  decay <- exp(-k * height)
  component <- function(d) back(d * (first + second) * decay) + z * back(-k * d * first * decay)
  list(u = component(1i * kx), v = component(1i * ky), w = component(-k))
}

# Exact flow (disturbance u, v, w) over hills on a regional plane of slopes
# `east` and `north`, from that over the same hills on level ground: the
# background runs along the plane, and the hills' disturbance leans with
# it, to first order in the slope (the plane's small angle).
on_regional_slope <- function(level, east, north) {
  list(u = level$u - east * level$w, v = level$v - north * level$w,
       w = level$w + east * level$u + north * level$v)
}

# rms of the horizontal disturbance's error relative to the rms of `exact`,
# over rows and columns `keep`.
relative_error <- function(model, exact, keep = TRUE) {
  error <- c((model$u - exact$u)[keep, keep], (model$v - exact$v)[keep, keep])
  sqrt(mean(error^2) / mean(c(exact$u[keep, keep], exact$v[keep, keep])^2))
}

# A periodic landscape of hills with wavelengths between `shortest` and
# `longest` cells, rms slope along x about `slope`.
hilly_landscape <- function(n, shortest, longest, slope, seed) {
  set.seed(seed)
  i <- seq_len(n) - 1
  k1 <- ifelse(i <= n / 2, i, i - n)
  k <- sqrt(outer(k1^2, k1^2, "+"))
  band <- ifelse(k >= n / longest & k <= n / shortest, k^-1.5, 0)
  z <- Re(fft(band * fft(matrix(rnorm(n * n), n)), inverse = TRUE))
  east <- (z[, c(2:n, 1)] - z[, c(n, 1:(n - 1))]) / 2
  z * slope / sqrt(mean(east^2))
}

# The disturbance of a field-carrying modal_flow() result.
flow_disturbance <- function(flow, U, V) {
  list(u = flow$field$u - U, v = flow$field$v - V, w = flow$field$w)
}

# An isolated landscape: Gaussian hills of the given widths (metres at half
# height), heights in proportion, held four sigmas inside the part
# `area[1]` to `area[2]` of each side of an n x n map of `dx` m cells, the
# largest slope scaled to `slope`; flat (0) beyond.
isolated_hills <- function(n, dx, widths, slope, seed, area = c(0.15, 0.75)) {
  set.seed(seed)
  z <- matrix(0, n, n)
  i <- seq_len(n)
  for (w in widths) {
    s <- w / (2 * sqrt(2 * log(2))) / dx
    for (k in seq_len(max(2, round(0.3 * (n * dx)^2 / (4 * w)^2)))) {
      at <- runif(2, area[1] * n + 4 * s, area[2] * n - 4 * s)
      z <- z + runif(1, 0.5, 1.5) * w *
        outer(exp(-(i - at[1])^2 / (2 * s^2)), exp(-(i - at[2])^2 / (2 * s^2)))
    }
  }
  east <- (z[, c(2:n, n)] - z[, c(1, 1:(n - 1))]) / (2 * dx)
  north <- (z[c(2:n, n), ] - z[c(1, 1:(n - 1)), ]) / (2 * dx)
  z * slope / max(sqrt(east^2 + north^2))
}
