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
