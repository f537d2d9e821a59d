# The surface-layer amplification of a potential-flow disturbance.

mast_view <- function(du, dv = du, dw = du, z = 10, cell = 20, z0 = 0.03, reference = 10) {
  pelmarok:::surface_layer_disturbance(du, dv, dw, height = z, cell_size = cell,
                                       roughness_length = z0, reference_height = reference)
}

test_that("the amplification is a linear map that keeps each component's direction", {
  set.seed(7)
  for (shape in list(c(12, 16), c(7, 11), c(9, 3))) {
    field <- function() matrix(rnorm(prod(shape)), shape[1], shape[2])
    a <- field(); b <- field(); w <- field()
    zero <- mast_view(0 * a)
    expect_identical(c(zero$u, zero$v, zero$w), numeric(3 * prod(shape)))
    # linear in the disturbance, hence in the background speed
    one <- mast_view(a, b, w)
    two <- mast_view(2 * a - 3 * b, -a, 5 * w)
    expect_equal(two$u, 2 * one$u - 3 * one$v, tolerance = 1e-12)
    # the same map for east and north: a disturbance along one direction
    # stays along it
    expect_equal(two$v, -one$u, tolerance = 1e-12)
    expect_true(all(is.finite(two$u)) && !is.complex(two$u))
  }
})

test_that("well above the features a mast sees the potential flow of its own background", {
  # waves 20-40 m long are far shorter than the heights below
  shape <- c(16, 16)
  x <- (seq_len(16) - 1) * 5
  du <- outer(sin(2 * pi * x / 40), cos(2 * pi * x / 20))
  dw <- du * 0.3
  profile <- function(z) log1p(z / 0.03) / log1p(10 / 0.03)
  for (z in c(10, 30, 80)) {
    out <- mast_view(du, -du, dw, z = z, cell = 5)
    expect_equal(out$u, profile(z) * du, tolerance = 1e-12)
    expect_equal(out$v, -profile(z) * du, tolerance = 1e-12)
    expect_equal(out$w, profile(z) * dw, tolerance = 1e-12)
  }
})

test_that("each Fourier component is amplified as the surface-layer theory says", {
  hill <- half_width_hill(45, 40, 25, 20, 150, 300)
  for (z in c(3, 10, 60)) {
    u <- Re(fft(linear_u_spectrum(hill, 25, z), inverse = TRUE)) / length(hill)
    out <- mast_view(u, u, u, z = z, cell = 25)
    expect_equal(out$u, mast_u(hill, 25, z), tolerance = 1e-9)
  }
  # over grass the hilltop speed-up at 10 m is about twice the potential flow's
  u <- Re(fft(linear_u_spectrum(hill, 25, 10), inverse = TRUE)) / length(hill)
  top <- cbind(23, 20:21)
  expect_gt(min(mast_view(u)$u[top] / u[top]), 1.8)
  # smoother ground amplifies less: the background is less sheared
  expect_lt(max(mast_view(u, z0 = 0.0002)$u[top] / mast_view(u)$u[top]), 0.9)
})
