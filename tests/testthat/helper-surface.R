# Flow over hills from theory, computed here independently of the package:
# exact linear potential flow over periodic terrain by fft(), and the
# surface-layer amplification of each of its Fourier components.

# A hill of height `height` on an n_rows x n_cols grid of `cell` m cells,
# Gaussian with half-width `half_x` (east) and `half_y` (north) at half
# height; half_y = Inf makes a ridge across a wind from the west.
half_width_hill <- function(n_rows, n_cols, cell, height, half_x, half_y = half_x) {
  x <- (seq_len(n_cols) - 0.5 - n_cols / 2) * cell
  y <- (seq_len(n_rows) - 0.5 - n_rows / 2) * cell
  outer(y, x, function(y, x) height * exp(-log(2) * ((x / half_x)^2 + (y / half_y)^2)))
}

# Wavenumbers of every Fourier coefficient of an n_rows x n_cols grid.
fft_wavenumbers <- function(n_rows, n_cols, cell) {
  k <- function(n) 2 * pi * c(0:floor(n / 2), -(ceiling(n / 2) - 1):-1)[seq_len(n)] / (n * cell)
  list(east = matrix(k(n_cols), n_rows, n_cols, byrow = TRUE),
       north = matrix(k(n_rows), n_rows, n_cols))
}

# Fourier coefficients of the eastward disturbance of linear potential flow
# at height z under a unit wind from the west: u_k = kx^2 / |k| h_k e^(-|k| z).
linear_u_spectrum <- function(terrain, cell, z) {
  k <- fft_wavenumbers(nrow(terrain), ncol(terrain), cell)
  kk <- sqrt(k$east^2 + k$north^2)
  ifelse(kk > 0, k$east^2 / kk * fft(terrain) * exp(-kk * z), 0)
}

# Surface-layer amplification of the component of wavenumber k at height z:
# the squared log-profile ratio between the length 1 / k and the larger of z
# and the inner-layer depth l, where l log(1 + l / z0) = 0.32 / k; never
# below 1.
amplification <- function(k, z, z0) {
  vapply(k, function(k) {
    if (k == 0) return(1)
    depth <- uniroot(function(l) l * log1p(l / z0) - 0.32 / k, c(0, 0.32 / k + 1),
                     tol = 1e-13)$root
    max(1, (log1p(1 / k / z0) / log1p(max(z, depth) / z0))^2)
  }, numeric(1))
}

# Eastward disturbance a mast at z sees under a unit wind from the west at
# reference height `reference`, by the theory above.
mast_u <- function(terrain, cell, z, z0 = 0.03, reference = 10) {
  k <- fft_wavenumbers(nrow(terrain), ncol(terrain), cell)
  kk <- sqrt(k$east^2 + k$north^2)
  levels <- unique(as.vector(kk))
  gain <- amplification(levels, z, z0)[match(kk, levels)]
  profile <- log1p(z / z0) / log1p(reference / z0)
  profile * Re(fft(gain * linear_u_spectrum(terrain, cell, z), inverse = TRUE)) / length(terrain)
}
