# The surface-layer step on a potential-flow disturbance.

mast_view <- function(du, dv = du, dw = du, z = 10, cell = 20, z0 = 0.03, reference = 10,
                      wind = c(1, 0)) {
  pelmarok:::surface_layer_disturbance(du, dv, dw, height = z, cell_size = cell,
                                       roughness_length = z0, reference_height = reference,
                                       wind = wind)
}

test_that("the step is a linear map that keeps each component's direction", {
  set.seed(7)
  for (shape in list(c(12, 16), c(7, 11), c(9, 3))) {
    field <- function() matrix(rnorm(prod(shape)), shape[1], shape[2])
    a <- field(); b <- field(); w <- field()
    wind <- c(-0.6, 0.8)
    zero <- mast_view(0 * a, wind = wind)
    expect_identical(c(zero$u, zero$v, zero$w), numeric(3 * prod(shape)))
    # linear in the disturbance, hence in the background speed; the
    # wind's speed does not matter, only its direction
    one <- mast_view(a, b, w, wind = wind)
    two <- mast_view(2 * a - 3 * b, -a, 5 * w, wind = 4 * wind)
    expect_equal(two$u, 2 * one$u - 3 * one$v, tolerance = 1e-12)
    # the same map for east and north: a disturbance along one direction
    # stays along it
    expect_equal(two$v, -one$u, tolerance = 1e-12)
    expect_true(all(is.finite(two$u)) && !is.complex(two$u))
  }
  # a calm has no direction, and no disturbance either; it stays finite
  expect_true(all(is.finite(mast_view(a, wind = c(0, 0))$u)))
})

test_that("well above the features a mast sees the potential flow of its own background", {
  # waves 20-40 m long: their length scales (a quarter wave) are below
  # every height here
  x <- (seq_len(16) - 1) * 5
  du <- outer(sin(2 * pi * x / 40), cos(2 * pi * x / 20))
  dw <- du * 0.3
  profile <- function(z) log1p(z / 0.03) / log1p(10 / 0.03)
  for (z in c(10, 30, 80)) {
    out <- mast_view(du, -du, dw, z = z, cell = 5, wind = c(0.3, -1))
    expect_equal(out$u, profile(z) * du, tolerance = 1e-12)
    expect_equal(out$v, -profile(z) * du, tolerance = 1e-12)
    expect_equal(out$w, profile(z) * dw, tolerance = 1e-12)
  }
})

test_that("a sinusoid's speed-up has the inner-layer solution's size, growth and phase", {
  # one wave 1.6 km long (length scale 400 m) on a 40-cell period, along
  # and oblique to the wind; the theory's factor (helper-surface.R) comes
  # from K0 by its integral, not the package's series
  cell <- 40
  x <- (seq_len(40) - 1) * cell
  k <- 2 * pi / 1600
  wave <- matrix(cos(k * x), 40, 40, byrow = TRUE)
  profile <- function(z) log1p(z / 0.03) / log1p(10 / 0.03)
  for (toward in list(c(1, 0), c(-1, 0), c(0.6, -0.8))) {
    for (z in c(2, 5, 10, 30, 100, 500)) {
      factor <- surface_factor(k, 0, z, 0.03, toward)
      expected <- profile(z) * Re(factor * exp(1i * k * x))
      out <- mast_view(wave, z = z, cell = cell, wind = toward)
      expect_equal(out$u[1, ], expected, tolerance = 1e-9)
    }
  }
  # the speed-up grows toward the ground, the more slowly below the inner
  # layer (about 16 m deep here), and leads the crest there: it peaks
  # upwind of it, by up to about a fifth of a radian of the wave's phase
  factors <- vapply(c(2, 5, 10, 30, 100), function(z) surface_factor(k, 0, z, 0.03, c(1, 0)),
                    complex(1))
  expect_true(all(diff(Mod(factors)) < 0))
  lead <- Arg(factors)
  expect_true(all(lead[1:4] > 0) && all(diff(lead[1:4]) < 0) && lead[1] < 0.35)
  expect_lt(abs(lead[5]), 0.01)
  # a wave across the wind gets a real factor, and nearly the same one a
  # millionth of a radian off it: the step does not hinge on the rounding
  # of the wind's direction
  across <- mast_view(wave, z = 5, cell = cell, wind = c(0, 1))$u[1, ]
  off <- mast_view(wave, z = 5, cell = cell, wind = c(1e-6, 1))$u[1, ]
  expect_equal(across, profile(5) * Re(surface_factor(k, 0, 5, 0.03, c(0, 1))) * cos(k * x),
               tolerance = 1e-9)
  expect_equal(off, across, tolerance = 1e-3)
})

test_that("a calmer surface amplifies less", {
  hill <- half_width_hill(45, 40, 25, 20, 150, 300)
  u <- Re(fft(linear_u_spectrum(hill, 25, 10), inverse = TRUE)) / length(hill)
  top <- cbind(23, 20:21)
  # over grass the hilltop speed-up at 10 m is about twice the potential flow's
  expect_gt(min(mast_view(u, cell = 25)$u[top] / u[top]), 1.8)
  # smoother ground amplifies less: the background is less sheared
  expect_lt(max(mast_view(u, cell = 25, z0 = 0.0002)$u[top] / mast_view(u, cell = 25)$u[top]),
            0.9)
})

test_that("the factors formed in pieces of the spectrum are those formed at once", {
  gain <- function() {
    spectrum <- pelmarok:::surface_layer_spectrum(c(40, 50), 10, 0.03, c(0.6, -0.8))
    lapply(c(0.3, 2.4, 10), function(z) {
      pelmarok:::surface_layer_gain(c(40, 50), 10, z, 0.03, c(0.6, -0.8), spectrum)
    })
  }
  whole <- gain()
  ns <- asNamespace("pelmarok")
  piece <- ns$gain_piece
  unlockBinding("gain_piece", ns)
  in_pieces <- tryCatch({
    assign("gain_piece", 37L, envir = ns)
    gain()
  }, finally = assign("gain_piece", piece, envir = ns))
  lockBinding("gain_piece", ns)
  expect_identical(in_pieces, whole)
})
