# Flow over an isolated hill: what potential flow over a hill must do, and
# linear theory for a gentle one.

# A Gaussian hill in the middle of an n x n grid of 10 m cells.
gaussian_hill <- function(n, height, width) {
  centre <- n * 10 / 2
  xy <- (seq_len(n) - 0.5) * 10
  outer(xy, xy, function(y, x) height * exp(-((x - centre)^2 + (y - centre)^2) / (2 * width^2)))
}

test_that("the wind speeds up over the crest and rises on the windward slope", {
  hill <- gaussian_hill(40, 30, 45)
  flow <- modal_flow(hill, direction = 270, speed = 5, cell_size = 10, field = TRUE)
  f <- flow$field
  crest <- 20
  # over the crest (10 m up) faster than the background and than upwind
  expect_gt(f$u[crest, crest], 5.8)
  expect_gt(f$u[crest, crest], f$u[crest, 2] + 0.5)
  # slower at the foot of the hill, where the flow lifts or sinks
  expect_lt(f$u[crest, crest - 8], 5)
  # up on the windward (west) slope, down on the lee slope
  expect_gt(f$w[crest, crest - 4], 0.5)
  expect_lt(f$w[crest, crest + 4], -0.5)
  # the hill is symmetric about the centre line along the wind
  expect_equal(f$v[crest, ], -f$v[crest + 1, ], tolerance = 1e-8)
  expect_equal(f$u[, 15], rev(f$u[, 15]), tolerance = 1e-8)
  # a wind from the east is the mirror image
  east <- modal_flow(hill, direction = 90, speed = 5, cell_size = 10, field = TRUE)$field
  expect_equal(east$u, -f$u[, 40:1], tolerance = 1e-8)
  expect_equal(east$w, f$w[, 40:1], tolerance = 1e-8)
})

test_that("over a gentle hill the flow follows linear potential-flow theory", {
  n <- 64
  hill <- gaussian_hill(n, 3, 60)
  speed <- 5
  flow <- modal_flow(hill, modal_setup(8, 5, 800), direction = 270, speed = speed,
                     cell_size = 10, height = 10, reference_height = 10, field = TRUE,
                     surface_layer = FALSE)$field
  # disturbance potential phi_k = -i kx U z_k / |k| exp(-|k| z) in Fourier space
  k <- 2 * pi * c(0:(n / 2), -(n / 2 - 1):-1) / (n * 10)
  kx <- matrix(k, n, n, byrow = TRUE)
  kk <- sqrt(kx^2 + t(kx)^2)
  phi <- ifelse(kk > 0, -1i * kx * speed * fft(hill) / kk * exp(-kk * 10), 0)
  u <- Re(fft(1i * kx * phi, inverse = TRUE)) / n^2
  w <- Re(fft(-kk * phi, inverse = TRUE)) / n^2
  line <- n / 2
  expect_lt(max(abs(flow$u[line, ] - speed - u[line, ])), 0.05 * max(abs(u)))
  expect_lt(max(abs(flow$w[line, ] - w[line, ])), 0.05 * max(abs(w)))
})

test_that("the flow through the ground shrinks with the boundary weight and with modes", {
  hill <- gaussian_hill(40, 30, 45)
  through <- function(k, beta) {
    flow <- modal_flow(hill, modal_setup(k, boundary_weight = beta), direction = 270,
                       speed = 5, cell_size = 10, field = TRUE)
    flow$surface_residual[["rms"]]
  }
  by_weight <- vapply(c(0, 1, 10, 30), through, numeric(1), k = 2)
  expect_true(all(diff(by_weight) < 0))
  expect_lt(by_weight[4], by_weight[1] / 5)
  by_modes <- vapply(c(2, 3, 5, 8), through, numeric(1), beta = 0)
  expect_true(all(diff(by_modes) < 0))
  expect_lt(by_modes[4], 0.005)

  # the routine's boundary diagnostic is the normal velocity of the
  # disturbance at the surface: it approaches the background wind's climb
  # over the slopes, U.s / g, and does not vanish
  point <- modal_flow(hill, modal_setup(8), direction = 270, speed = 5, cell_size = 10,
                      periodic = TRUE, surface_layer = FALSE)
  slopes <- pelmarok:::terrain_slopes(pelmarok:::as_grid(hill, "terrain", dx = 10))
  climb <- 5 * slopes$east / sqrt(1 + slopes$east^2 + slopes$north^2)
  expect_equal(point$boundary_rms, sqrt(mean(climb^2)), tolerance = 0.01)
})
