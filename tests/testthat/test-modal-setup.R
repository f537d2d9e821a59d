# modal_setup(): the Gram metric, the generalised eigenvectors as
# preconditioner, and their exactness on flat terrain.

test_that("the preconditioner holds the metric's generalised eigenvectors", {
  for (beta in c(0, 7)) {
    s <- modal_setup(n_modes = 4, min_height = 3, max_height = 300, boundary_weight = beta)
    lambda <- 1 / exp(seq(log(3), log(300), length.out = 4))
    expect_equal(s$inverse_scale, lambda, tolerance = 1e-15)
    expect_equal(s$modal_metric, 1 / outer(lambda, lambda, "+"), tolerance = 1e-15)
    W <- t(s$preconditioner)
    B <- diag(lambda) %*% s$modal_metric %*% diag(lambda) + beta * outer(lambda, lambda)
    expect_equal(t(W) %*% s$modal_metric %*% W, diag(4), tolerance = 1e-9)
    expect_equal(t(W) %*% B %*% W, diag(s$preconditioner_eigenvalues), tolerance = 1e-9)
    expect_true(all(s$preconditioner_eigenvalues > 0))
    expect_equal(s$forcing, 1 + beta * lambda, tolerance = 1e-15)
  }
  expect_s3_class(modal_setup(), "modal_setup")
  expect_output(print(modal_setup(2, 10, 100)), "2 modes, scale heights +10, 100 m")
  expect_identical(modal_setup(scale_heights = c(4, 40))$scale_heights, c(4, 40))
})

test_that("modal_setup names the offending argument", {
  expect_error(modal_setup(scale_heights = c(5, -1)), "`scale_heights` must be one or more positive")
  expect_error(modal_setup(scale_heights = c(5, 5)), "`scale_heights` must be distinct")
  expect_error(modal_setup(boundary_weight = -1), "`boundary_weight` must be at least 0")
  expect_error(modal_setup(max_height = 1), "`max_height` must be at least 5")
  expect_error(modal_setup(forcing = 1:2), "`forcing` must have length 5")
})

test_that("on flat terrain the preconditioner inverts the operator", {
  flat <- matrix(0, 12, 9)
  set.seed(9)
  for (case in list(list(k = 1, beta = 0), list(k = 3, beta = 0), list(k = 5, beta = 20))) {
    s <- modal_setup(case$k, boundary_weight = case$beta)
    x <- array(rnorm(108 * case$k), c(12, 9, case$k))
    out <- modal_operator_test(flat, s, x, cell_size = 10)
    there_and_back <- modal_operator_test(flat, s, out$apply, cell_size = 10)$precondition
    back_and_there <- modal_operator_test(flat, s, out$precondition, cell_size = 10)$apply
    expect_equal(there_and_back, x, tolerance = 1e-9)
    expect_equal(back_and_there, x, tolerance = 1e-9)
  }
})

test_that("on flat terrain one conjugate-gradient step solves for any right-hand side", {
  s <- modal_setup(4, boundary_weight = 3)
  set.seed(10)
  # one preconditioned step from zero, with the operator and the
  # preconditioner of the routine: the residual left is rounding
  flat <- matrix(0, 10, 14)
  for (i in 1:3) {
    r <- rnorm(4 * 140)
    z <- modal_operator_test(flat, s, r, cell_size = 5)$precondition
    q <- modal_operator_test(flat, s, z, cell_size = 5)$apply
    alpha <- sum(r * z) / sum(z * q)
    expect_lt(sqrt(sum((r - alpha * q)^2) / sum(r^2)), 1e-10)
  }
  # and the routine's own solve: terrain flat to within 1e-10 m still
  # gives a right-hand side, and one step meets the tolerance
  for (direction in c(0, 130, 270)) {
    bumps <- matrix(1e-10 * rnorm(140), 10, 14)
    flow <- modal_flow(bumps, s, direction = direction, cell_size = 5)
    expect_identical(flow$iterations, 1L)
  }
})
