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

# K0 of a complex argument with positive real part from its integral
# representation, K0(w) = int_0^Inf exp(-w cosh t) dt, by the trapezoid
# rule (which converges geometrically for this integrand); vectorised in w.
bessel_k0_integral <- function(w, step = 0.004, end = 14) {
  t <- seq(0, end, by = step)
  weights <- rep(step, length(t))
  weights[1] <- step / 2
  as.vector(exp(-outer(w, cosh(t))) %*% weights)
}

# Factor on the fractional speed-up of the Fourier component of wavevector
# (k_east, k_north) at height z under a wind toward `toward` (unit vector),
# by the linear theory of the surface layer over low hills: with length
# scale L = pi / (2 |k|) and inner-layer depth l (l log(1 + l / z0) = 0.32 L),
#   U0(L)^2 / (U0(max(z, l)) U0(z)) (1 - K0(2 sqrt(a (z + z0))) / K0(2 sqrt(a z0))),
# a = i c |k| U0(l) / 0.32 + |k|^2 l / 2 with c the cosine between k and the
# wind, and 1 for heights at or above L; U0(z) = log(1 + z / z0).
surface_factor <- function(k_east, k_north, z, z0, toward) {
  k <- sqrt(k_east^2 + k_north^2)
  out <- complex(length(k)) + 1
  inside <- k > 0 & z < pi / (2 * k)
  k_in <- k[inside]
  c <- (k_east[inside] * toward[1] + k_north[inside] * toward[2]) / k_in
  L <- pi / (2 * k_in)
  levels <- unique(L)
  l <- vapply(levels, function(L) {
    uniroot(function(l) l * log1p(l / z0) - 0.32 * L, c(0, L + 1), tol = 1e-13)$root
  }, numeric(1))[match(L, levels)]
  u0 <- function(z) log1p(z / z0)
  a <- 1i * c * k_in * u0(l) / 0.32 + k_in^2 * l / 2
  shape <- bessel_k0_integral(2 * sqrt(a * (z + z0))) / bessel_k0_integral(2 * sqrt(a * z0))
  out[inside] <- u0(L)^2 / (u0(pmax(z, l)) * u0(z)) * (1 - shape)
  out
}

# Eastward disturbance a mast at z sees under a unit wind from the west at
# reference height `reference`, by the theory above.
mast_u <- function(terrain, cell, z, z0 = 0.03, reference = 10) {
  k <- fft_wavenumbers(nrow(terrain), ncol(terrain), cell)
  gain <- surface_factor(k$east, k$north, z, z0, toward = c(1, 0))
  profile <- log1p(z / z0) / log1p(reference / z0)
  spectrum <- linear_u_spectrum(terrain, cell, z)
  profile * Re(fft(gain * spectrum, inverse = TRUE)) / length(terrain)
}
