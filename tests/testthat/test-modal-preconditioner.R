# The spectral preconditioner, reached through the routine's test mode.

flat_problem <- function(n_rows, n_cols, ...) {
  modifyList(list(terrain = rep(0, n_rows * n_cols), n_rows = n_rows, n_cols = n_cols), list(...))
}

test_that("constant fields and the 3 x 3 impulse give the worked values", {
  expect_equal(modal_native_call(test_vector = rep(1, 9))$precondition, rep(0.25, 9),
               tolerance = 1e-14)
  z <- modal_test_mode(flat_problem(3L, 3L, preconditioner_eigenvalues = 1),
                       replace(numeric(9), 1, 1))$precondition
  expect_equal(z, c(19, 3, 3, 3, 1, 1, 3, 1, 1) / 35, tolerance = 1e-14)
  expect_equal(sum(z), 1, tolerance = 1e-14)
  expect_identical(modal_test_mode(flat_problem(3L, 3L), numeric(9))$precondition, numeric(9))
})

test_that("a single Fourier mode is divided by its denominator (4 x 4 table)", {
  denominators <- rbind(c(1, 5, 1), c(5, 9, 5), c(1, 5, 1), c(5, 9, 5))
  p <- flat_problem(4L, 4L, cell_size = 0.5, preconditioner_eigenvalues = 1)
  rho <- rep(0:3, each = 4); col <- rep(0:3, times = 4)
  for (j in 0:3) for (k in 0:2) {
    r <- cos(2 * pi * (j * rho / 4 + k * col / 4))
    z <- modal_test_mode(p, r)$precondition
    expect_equal(z, r / denominators[j + 1, k + 1], tolerance = 1e-13,
                 label = sprintf("wavenumbers (%d, %d)", j, k))
  }
})

test_that("modes are mixed by P before and by its transpose after", {
  p <- flat_problem(3L, 4L, preconditioner = c(1, 0, 2, 1), preconditioner_eigenvalues = c(1, 2),
                    inverse_scale = c(1, 1), modal_metric = c(1, 0, 0, 1), forcing = c(1, 1))
  expect_equal(modal_test_mode(p, rep(1:0, each = 12))$precondition, rep(c(1, 2), each = 12),
               tolerance = 1e-14)
  expect_equal(modal_test_mode(p, rep(0:1, each = 12))$precondition, rep(c(2, 4.5), each = 12),
               tolerance = 1e-14)
  # P enters on both sides: doubling it quadruples the result
  set.seed(4)
  r <- rnorm(24)
  identity_p <- modal_test_mode(modifyList(p, list(preconditioner = c(1, 0, 0, 1))), r)$precondition
  double_p <- modal_test_mode(modifyList(p, list(preconditioner = c(2, 0, 0, 2))), r)$precondition
  expect_equal(double_p, 4 * identity_p, tolerance = 1e-14)
})

test_that("the preconditioner is symmetric and positive definite for a non-orthogonal P", {
  P <- dense_operators(small_problem())$P
  expect_equal(P, t(P), tolerance = 1e-12)
  expect_gt(min(eigen(P, symmetric = TRUE, only.values = TRUE)$values), 0)
})

test_that("the preconditioner agrees with a plain two-dimensional DFT", {
  # 6 x 5: an even and an odd axis
  p <- modifyList(small_problem(n_rows = 6L, n_cols = 5L), list(cell_size = 1.3))
  set.seed(11)
  r <- rnorm(60)
  P <- matrix(p$preconditioner, 2, 2)
  grid_of <- function(v, m) matrix(v[(m - 1) * 30 + 1:30], 6, 5, byrow = TRUE)
  mixed <- lapply(1:2, function(m) P[m, 1] * grid_of(r, 1) + P[m, 2] * grid_of(r, 2))
  a <- outer(sin(2 * pi * (0:5) / 6) / p$cell_size, rep(1, 5))
  b <- outer(rep(1, 6), sin(2 * pi * (0:4) / 5) / p$cell_size)
  filtered <- lapply(1:2, function(m) {
    Re(fft(fft(mixed[[m]]) / (b^2 + p$preconditioner_eigenvalues[m] + a^2), inverse = TRUE)) / 30
  })
  expected <- unlist(lapply(1:2, function(k) {
    as.vector(t(P[1, k] * filtered[[1]] + P[2, k] * filtered[[2]]))
  }))
  expect_equal(modal_test_mode(p, r)$precondition, expected, tolerance = 1e-12)
})
