# What a mast sees of a hill's disturbance of the wind, rather than the
# potential flow the solver computes.
#
# Near the ground the background wind is slowed by the surface, and the
# pressure field of a hill accelerates slow air relatively more than fast
# air. Linearised theory of neutral flow over low hills (Jackson & Hunt
# 1975, Q. J. R. Meteorol. Soc. 101, 929-955; refined by Hunt, Leibovich &
# Richards 1988, Q. J. R. Meteorol. Soc. 114, 1435-1470, and condensed into
# the hilltop guidelines of Taylor & Lee 1984, Climatol. Bull. 18, 3-32)
# splits the flow into layers. Aloft the pressure is the potential flow's.
# Below the hill's length scale L it accelerates the sheared background
# inviscidly: the fractional speed-up is the potential flow's times
# (U0(L) / U0(z))^2, U0 the logarithmic background profile. Below the
# inner-layer depth l (l ln(1 + l / z0) = 2 kappa^2 L), turbulent stress
# balances the pressure gradient, and the speed-up follows Jackson & Hunt's
# solution in Kelvin functions: it still grows toward the ground, more
# slowly, and leads the crest, peaking upwind of it (inner_layer_gain()).
#
# A hill is not one length scale, so this is done for each Fourier
# component of the disturbance over the periodic grid: the theory's L is a
# hill's half-length at half height, which for a wave is a quarter of its
# length, L = pi / (2 |k|); its phase lead is set by the wind's component
# along the wavevector. Each component gets one complex factor for both
# horizontal components, so the map is linear and keeps the direction of
# every component; the factors of k and -k are conjugate, so the result is
# real. Over grass this keeps hilltop speed-ups at 10 m of hills and
# ridges 100 m to 1 km wide from 4 % below to 18 % above the guideline
# dS = B (H / L) exp(-A z / L).
#
# The solver's disturbance is that of a uniform stream of the wind at the
# reference height. A mast measures its speed-up relative to the background
# at its own height, so the disturbance is also carried by the background
# profile F(z): well above the features each height sees the potential flow
# of its own background wind, and at the reference height (F = 1) exactly
# the solver's. The vertical wind gets F(z) alone, which keeps the flow's
# climb over the slopes at the potential flow's angle.

# von Karman's constant
von_karman <- 0.4

# The disturbance a mast would see, from the potential-flow disturbance
# (du, dv, dw) at `height` over one period of the grid (matrices, row 1
# south, square cells of `cell_size`) under the background `wind` (east and
# north components). The map is linear and keeps the direction of every
# horizontal Fourier component; zero stays zero.
surface_layer_disturbance <- function(du, dv, dw, height, cell_size, roughness_length,
                                      reference_height, wind) {
  profile <- log1p(height / roughness_length) / log1p(reference_height / roughness_length)
  gain <- profile * surface_layer_gain(dim(du), cell_size, height, roughness_length, wind)
  gain[, self_conjugate_columns(dim(du))] <- hermitian_columns(gain)
  amplified <- amplify_disturbance(horizontal_pair(du, dv), gain)
  list(u = amplified$u, v = amplified$v, w = profile * dw)
}

# The two horizontal components of a disturbance (matrices) as one complex
# matrix, du + i dv, for amplify_disturbance().
horizontal_pair <- function(du, dv) {
  d <- complex(real = du, imaginary = dv)
  dim(d) <- dim(du)
  d
}

# Columns of a spectrum over a grid of `shape` whose wavenumbers are their
# own negatives (the first, and the middle one of an even count).
self_conjugate_columns <- function(shape) {
  if (shape[2] %% 2 == 0) c(1L, shape[2] %/% 2L + 1L) else 1L
}

# The gain's self_conjugate_columns() made Hermitian, the mean of each
# factor and the conjugate of its negated one's. Elsewhere the factors of k
# and -k are conjugate already; on these columns they are formed apart,
# and at the wavenumbers that are their own negatives (the Nyquist ones of
# an even count) a factor with a phase lead has no partner at all. A
# component's step on its own, the real part of F^-1[gain F(d)], is this
# Hermitian gain's, so amplify_disturbance() takes both components through
# it at once.
hermitian_columns <- function(gain) {
  columns <- self_conjugate_columns(dim(gain))
  (gain[, columns, drop = FALSE] +
     Conj(gain[negated_index(nrow(gain)), columns, drop = FALSE])) / 2
}

# Both horizontal components through the step at once, `d` = du + i dv:
# the gain is Hermitian (the factors of k and -k are conjugate,
# hermitian_columns()), so F^-1[gain F(du + i dv)] / N is the amplified du
# plus i times the amplified dv, with half the transforms of one component
# at a time. Returned as list(u, v), each plus its part of `background`
# (east, north) when that is given. With `rows` (1-based), only those rows
# of the result are formed: the inverse transform runs down every column
# and then along the wanted rows alone, the same one-dimensional transforms
# fft() does in the same order, so the bits are those of the whole result.
# A site needs two rows of it.
amplify_disturbance <- function(d, gain, rows = NULL, background = NULL) {
  n <- length(d)
  spectrum <- gain * stats::fft(d)
  rm(d)
  if (is.null(rows)) {
    amplified <- stats::fft(spectrum, inverse = TRUE)
  } else {
    columns <- stats::mvfft(spectrum, inverse = TRUE)
    amplified <- t(stats::mvfft(t(columns[rows, , drop = FALSE]), inverse = TRUE))
    rm(columns)
  }
  rm(spectrum)
  if (is.null(background)) return(list(u = Re(amplified) / n, v = Im(amplified) / n))
  list(u = background[1] + Re(amplified) / n, v = background[2] + Im(amplified) / n)
}

# Components of the spectrum whose surface-layer factors are formed at once:
# the Kelvin functions' series hold a dozen complex vectors of what they are
# given, which over a large domain's whole spectrum would rival the domain's
# samples; each value is its own sum, so the pieces change no bits.
gain_piece <- 2^18

# The complex factor on each Fourier coefficient of the fractional
# speed-up, over a grid of `shape` cells, at `height` under a background
# blowing along `wind` (east, north; only its direction matters). The mean
# over the grid has no length scale and keeps a factor of 1, and so does
# every component whose length scale is below the height. What does not
# depend on the height may be given as `spectrum` (surface_layer_spectrum()),
# formed once for the several heights of one wind.
surface_layer_gain <- function(shape, cell_size, height, roughness_length, wind,
                               spectrum = surface_layer_spectrum(shape, cell_size,
                                                                 roughness_length, wind)) {
  gain <- matrix(1 + 0i, shape[1], shape[2])
  inside <- which(height < length_scale(spectrum$k))
  # in pieces (gain_piece)
  for (part in split(inside, (seq_along(inside) - 1L) %/% gain_piece)) {
    gain[spectrum$at[part]] <- inner_layer_gain(spectrum$k[part], spectrum$depth[part],
                                                spectrum$along[part], height,
                                                roughness_length, spectrum$a[part],
                                                spectrum$wall_k0[part])
  }
  rm(inside)
  # the factors of k and -k are conjugate: those of the columns past the
  # middle are the mirrored ones of the first half
  first <- shape[2] %/% 2 + 1
  if (shape[2] > first) {
    rest <- (first + 1):shape[2]
    gain[, rest] <- Conj(gain[negated_index(shape[1]), negated_index(shape[2])[rest],
                              drop = FALSE])
  }
  gain
}

# What surface_layer_gain() needs that does not depend on the height, for
# the components that may lie inside the surface layer at some height: the
# non-zero wavenumbers of the first n %/% 2 + 1 columns (the rest are their
# conjugates). `at` holds their positions on the grid (column-major), `k`,
# `depth` and `along` their wavenumbers, inner-layer depths and along-wind
# cosines, `a` and `wall_k0` the Kelvin-function argument's factor and K0
# at the ground of inner_layer_gain(). A component is inside at a height
# below its length scale.
#
# Wavenumbers i and n - i of an axis have the same square, so the inner
# layer's depth is formed on the first n %/% 2 + 1 of each axis, a quarter
# of the grid, and mirrored: that quarter holds every distinct |k|, so the
# Newton iteration runs the same steps as on the whole. The wind's
# direction then sets each component's phase.
surface_layer_spectrum <- function(shape, cell_size, roughness_length, wind) {
  half <- shape %/% 2 + 1
  k_quarter <- sqrt(outer(grid_wavenumbers(shape[1], cell_size)[seq_len(half[1])]^2,
                          grid_wavenumbers(shape[2], cell_size)[seq_len(half[2])]^2, "+"))
  depth <- matrix(NA_real_, half[1], half[2])
  depth[k_quarter > 0] <- inner_layer_depth(length_scale(k_quarter[k_quarter > 0]),
                                            roughness_length)
  rows <- mirrored_index(shape[1])
  cols <- mirrored_index(shape[2])[seq_len(half[2])]
  k <- k_quarter[rows, cols, drop = FALSE]
  at <- which(k > 0)
  spectrum <- list(at = at, k = k[at], depth = depth[rows, cols, drop = FALSE][at])
  rm(k, k_quarter, depth)
  spectrum$along <- along_wind_cosine(shape, cell_size, wind, at)
  spectrum$a <- inner_layer_factor(spectrum$k, spectrum$depth, spectrum$along,
                                   roughness_length)
  wall_k0 <- complex(length(at))
  for (part in split(seq_along(at), (seq_along(at) - 1L) %/% gain_piece)) {
    wall_k0[part] <- bessel_k0(2 * sqrt(spectrum$a[part] * roughness_length))
  }
  spectrum$wall_k0 <- wall_k0
  spectrum
}

# For each of n positions along a periodic axis (fft()'s order), the
# position of the negated wavenumber: 1, n, n - 1, ..., 2.
negated_index <- function(n) c(1L, rev(seq_len(n))[-n])

# The length scale of a Fourier component of wavenumber k: its half-length
# at half height, a quarter wavelength, the length L of a hill in the
# theory (Jackson & Hunt 1975).
length_scale <- function(k) pi / (2 * k)

# Cosine of the angle between each Fourier component's wavevector (fft()'s
# order over a grid of `shape` cells, row 1 south) and the direction the
# background `wind` (east, north) blows toward; 0 for the mean. A calm
# counts as a wind toward the east: its disturbance is zero anyway. Only
# the components at `at` (positions on the grid, column-major) are formed,
# a run at a time (index_runs()), so a domain's spectrum costs no
# grid-sized temporaries.
#
# Cosines under 1e-9 are those of components across the wind, off 0 only by
# the rounding of the wind's components (sin(270 degrees) is not exactly
# -1, nor cos 0): they are 0, so that symmetric hills keep symmetric
# speed-ups to the bit.
along_wind_cosine <- function(shape, cell_size, wind, at = seq_len(shape[1] * shape[2])) {
  speed <- sqrt(wind[[1]]^2 + wind[[2]]^2)
  toward <- if (speed > 0) c(wind[[1]], wind[[2]]) / speed else c(1, 0)
  kx_axis <- grid_wavenumbers(shape[2], cell_size)
  ky_axis <- grid_wavenumbers(shape[1], cell_size)
  cosine <- numeric(length(at))
  for (part in index_runs(length(at))) {
    position <- at[part] - 1L
    kx <- kx_axis[position %/% shape[1] + 1L]
    ky <- ky_axis[position %% shape[1] + 1L]
    k <- sqrt(kx^2 + ky^2)
    run <- ifelse(k > 0, (kx * toward[1] + ky * toward[2]) / k, 0)
    run[abs(run) < 1e-9] <- 0
    cosine[part] <- run
  }
  cosine
}

# The factor on the fractional speed-up at height z of components of
# wavenumber k (length scale L), inner-layer depth l and along-wind cosine
# c, below L.
#
# Outside the inner layer the potential flow's pressure accelerates the
# sheared background inviscidly: the speed-up is U0(L) dS / U0(z) in
# velocity, U0(L)^2 / U0(z)^2 of the potential flow's fractional speed-up
# dS (the middle layer of Hunt, Leibovich & Richards 1988). Inside it,
# turbulent stress balances the pressure gradient. With the advection
# frozen at U0(l) and the mixing-length eddy viscosity 2 kappa u* z of the
# perturbation, each component solves z u'' + u' = a u plus the pressure
# term, no slip at the ground and the pressure-driven value
# U0(L)^2 dS / U0(l) far above (Jackson & Hunt 1975):
#
#   u(z) = U0(L)^2 dS / U0(l) (1 - K0(2 sqrt(a (z + z0))) / K0(2 sqrt(a z0))),
#   a = i c |k| U0(l) / (2 kappa^2) + |k|^2 l / 2  (U0 in units of u* / kappa).
#
# The imaginary part is the advection along the wind; the real part is the
# turbulent mixing across it (eddy viscosity kappa u* z, taken at l), which
# the theory drops: for waves along the wind it is (|k| l)^2 / pi of the
# advection, a fraction of a per cent, but
# which alone limits the inner layer of a component across the wind (c near
# 0): without it the layer would be infinitely deep, and the factor would
# fall to 0 as 1 / log(1 / c), so steeply in c that grids of different
# extents would treat the same wave differently.
#
# The profile log(1 + z / z0) is the theory's log(z' / z0) with z' = z + z0,
# so the theory's wall z' = z0 is the ground. The two layers agree above l,
# and one expression carries both: U0(max(z, l)) in the denominator. With
# c > 0 the argument of a is near pi / 2, and the Kelvin functions give the
# speed-up a phase lead: it peaks upwind of the crest, by 0.1 to 0.25
# radians of the component's phase in the lowest metres, falling to none
# above l. c < 0 gives the complex conjugate, so the result is real.
inner_layer_gain <- function(k, depth, along, height, roughness_length,
                             a = inner_layer_factor(k, depth, along, roughness_length),
                             wall_k0 = bessel_k0(2 * sqrt(a * roughness_length))) {
  u0 <- function(z) log1p(z / roughness_length)
  # the part of the pressure-driven speed-up that the ground takes back
  wall <- bessel_k0(2 * sqrt(a * (height + roughness_length))) / wall_k0
  u0(length_scale(k))^2 * (1 - wall) / (u0(pmax(height, depth)) * u0(height))
}

# The factor a of inner_layer_gain(), which does not depend on the height.
inner_layer_factor <- function(k, depth, along, roughness_length) {
  u0 <- function(z) log1p(z / roughness_length)
  complex(real = k^2 * depth / 2, imaginary = along * k * u0(depth) / (2 * von_karman^2))
}

# For each of n positions along a periodic axis (fft()'s order), the
# position among the first n %/% 2 + 1 with the same squared wavenumber.
mirrored_index <- function(n) {
  index <- seq_len(n) - 1L
  as.integer(pmin(index, n - index)) + 1L
}

# Angular wavenumbers of fft()'s order along a periodic axis of n cells.
grid_wavenumbers <- function(n, cell_size) {
  index <- seq_len(n) - 1
  2 * pi * ifelse(index <= n / 2, index, index - n) / (n * cell_size)
}

# Depth l of the inner layer of a feature of length `scale`:
# l log(1 + l / z0) = 2 kappa^2 scale, by Newton's method. The left side is
# increasing and convex and the start lies above the root, so the steps
# fall monotonically onto it.
inner_layer_depth <- function(scale, roughness_length) {
  target <- 2 * von_karman^2 * scale
  depth <- target + exp(1) * roughness_length
  for (i in seq_len(100)) {
    log_term <- log1p(depth / roughness_length)
    step <- (depth * log_term - target) / (log_term + depth / (roughness_length + depth))
    depth <- depth - step
    if (all(step <= 1e-12 * depth)) break
  }
  depth
}
