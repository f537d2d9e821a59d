# The modal operator y = A x, reached through the routine's test mode.

test_that("the flat 3 x 3 case gives 6 everywhere", {
  out <- modal_native_call(test_vector = rep(1, 9))
  expect_identical(out$apply, rep(6, 9))
})

test_that("the operator follows its order of operations to the bit", {
  cases <- list(
    small_problem(),
    small_problem(n_rows = 3L, n_cols = 3L, seed = 1),
    small_problem(n_rows = 6L, n_cols = 3L, seed = 2),
    # more than one block of mixed cells, the last one short
    modifyList(small_problem(n_rows = 37L, n_cols = 41L, seed = 3),
               list(inverse_scale = c(0.8, 2.5, 0.1), modal_metric = c(1:9) / 7,
                    preconditioner = diag(3), preconditioner_eigenvalues = c(1, 2, 3),
                    forcing = c(1, 2, 3)))
  )
  for (p in cases) {
    set.seed(7)
    x <- rnorm(length(p$inverse_scale) * p$n_rows * p$n_cols)
    expect_identical(modal_test_mode(p, x)$apply, reference_apply(p, x))
  }
})

test_that("with a symmetric metric the operator is symmetric and positive semi-definite", {
  p <- small_problem(symmetric = TRUE)
  A <- dense_operators(p)$A
  expect_equal(A, t(A), tolerance = 1e-12)
  expect_gt(min(eigen(A, symmetric = TRUE, only.values = TRUE)$values), -1e-10)
  # and not symmetric when the metric is not
  A <- dense_operators(small_problem(symmetric = FALSE))$A
  expect_gt(max(abs(A - t(A))), 1e-3)
})

test_that("the operator is linear and maps zero to zero", {
  p <- small_problem()
  n <- 2 * p$n_rows * p$n_cols
  set.seed(3)
  u <- rnorm(n); v <- rnorm(n)
  expect_identical(modal_test_mode(p, numeric(n))$apply, numeric(n))
  expect_equal(modal_test_mode(p, 2.5 * u + v)$apply,
               2.5 * modal_test_mode(p, u)$apply + modal_test_mode(p, v)$apply,
               tolerance = 1e-12)
})

test_that("on flat terrain a shifted field gives the shifted image, across the edges", {
  p <- modifyList(small_problem(n_rows = 5L, n_cols = 6L), list(terrain = rep(0, 30)))
  set.seed(5)
  x <- rnorm(60)
  # shift every mode by one row north and two columns east, wrapping around
  shift <- function(v) {
    unlist(lapply(1:2, function(m) {
      g <- matrix(v[(m - 1) * 30 + 1:30], 5, 6, byrow = TRUE)
      as.vector(t(g[wrap(0:4, 5), wrap(-1:4, 6)]))
    }))
  }
  expect_identical(modal_test_mode(p, shift(x))$apply, shift(modal_test_mode(p, x)$apply))
  # an impulse in the last column reaches across the edge (central
  # differences couple every second column)
  impulse <- replace(numeric(60), 6, 1)
  expect_true(modal_test_mode(p, impulse)$apply[2] != 0)
})
