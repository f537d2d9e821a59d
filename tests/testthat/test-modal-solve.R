# The conjugate-gradient solve and the sampling of its solution, checked
# against a dense solve of the same small system.

# A symmetric positive definite problem with wind across its slopes.
solve_problem <- function() {
  p <- small_problem(symmetric = TRUE)
  p$modal_metric <- c(1.3, 0.4, 0.4, 0.9)
  p
}
wind <- c(2, -1)
profile <- list(roughness_length = 0.1, reference_height = 10)

dense_solution <- function(p) {
  A <- dense_operators(p)$A
  solve(A, reference_rhs(p, wind[1], wind[2]))
}

test_that("the solution matches a dense solve, at every cell and at a point", {
  p <- solve_problem()
  x <- dense_solution(p)
  cells <- expand.grid(col = 0:4, row = 0:3)
  targets <- cbind(cells$row, cells$col, 2.5)
  out <- do.call(modal_native_call, c(p, list(wind_col = wind[1], wind_row = wind[2],
                                              targets = targets), profile))
  expect_lte(out$relative_residual, 1.01e-8)
  expected <- t(mapply(function(r, c) {
    reference_cell_wind(p, x, r, c, 2.5, wind[1], wind[2], 0.1, 10)
  }, cells$row, cells$col))
  expect_equal(out$targets, expected, tolerance = 1e-7)

  # the point sample and the surface diagnostics of the single-point shape
  point <- do.call(modal_native_call, c(p, list(wind_col = wind[1], wind_row = wind[2],
                                                sample_row = 1.25, sample_col = 3.5,
                                                sample_height = 2.5), profile))
  corner <- function(r, c) reference_cell_wind(p, x, r, c, 2.5, wind[1], wind[2], 0.1, 10)
  expected_point <- 0.75 * (0.5 * corner(1, 3) + 0.5 * corner(1, 4)) +
    0.25 * (0.5 * corner(2, 3) + 0.5 * corner(2, 4))
  expect_equal(point$target, expected_point, tolerance = 1e-7)
  expect_identical(point$iterations, out$iterations)
  # surface residual: minus the normal derivative of the summed field
  f <- terrain_fields(p)
  N <- 20
  dsum <- function(dr, dc) {
    Reduce(`+`, lapply(1:2, function(a) {
      g <- matrix(x[(a - 1) * N + 1:N], 4, 5, byrow = TRUE)
      (g[wrap(1:4 + dr, 4), wrap(1:5 + dc, 5)] - g[wrap(1:4 - dr, 4), wrap(1:5 - dc, 5)]) /
        (2 * p$cell_size)
    }))
  }
  level <- Reduce(`+`, lapply(1:2, function(a) {
    p$inverse_scale[a] * matrix(x[(a - 1) * N + 1:N], 4, 5, byrow = TRUE)
  }))
  b <- -(dsum(0, 1) * f$nc + f$nr * dsum(1, 0) + level * f$g)
  expect_equal(point$boundary_rms, sqrt(mean(b^2)), tolerance = 1e-7)
  expect_equal(point$boundary_max, max(abs(b)), tolerance = 1e-7)
})

test_that("the result lists have their names, types and shapes", {
  point <- modal_native_call(terrain = c(0, 1, 0, 0, 2, 0, 0, 0, 0))
  expect_named(point, c("iterations", "relative_residual", "target", "boundary_rms",
                        "boundary_max"))
  expect_type(point$iterations, "integer")
  expect_true(all(vapply(point, function(e) is.null(attributes(e)), logical(1))))
  expect_length(point$target, 3)
  batch <- modal_native_call(terrain = c(0, 1, 0, 0, 2, 0, 0, 0, 0),
                             targets = matrix(c(0, 0, 5, 1, 2, 5), 2, byrow = TRUE))
  expect_named(batch, c("iterations", "relative_residual", "targets"))
  expect_identical(attributes(batch$targets), list(dim = c(2L, 3L)))
  empty <- modal_native_call(terrain = c(0, 1, 0, 0, 2, 0, 0, 0, 0), targets = matrix(0, 0, 3))
  expect_identical(empty$targets, matrix(0, 0, 3))
  expect_identical(empty$iterations, batch$iterations)
})

test_that("a batch target agrees with the point sample and with its cell", {
  p <- solve_problem()
  args <- c(p, list(wind_col = wind[1], wind_row = wind[2], sample_row = 2.4, sample_col = 1.7,
                    sample_height = 3), profile)
  point <- do.call(modal_native_call, args)
  args$targets <- rbind(c(2.4, 1.7, 3), c(2, 1, 3), c(3, 4, 3), c(3, 1.7, 3))
  batch <- do.call(modal_native_call, args)
  expect_equal(batch$targets[1, ], point$target, tolerance = 1e-12)
  # integral coordinates, also on the last row and column, take one cell
  x <- dense_solution(p)
  expect_equal(batch$targets[2, ], reference_cell_wind(p, x, 2, 1, 3, wind[1], wind[2], 0.1, 10),
               tolerance = 1e-7)
  expect_equal(batch$targets[3, ], reference_cell_wind(p, x, 3, 4, 3, wind[1], wind[2], 0.1, 10),
               tolerance = 1e-7)
})

test_that("a zero right-hand side runs no iteration and returns the background wind", {
  F <- log1p(7 / 0.1) / log1p(10 / 0.1)
  hill <- c(0, 1, 0, 0, 2, 0, 0, 0, 0)
  cases <- list(list(terrain = rep(0, 9)), list(terrain = hill, wind_col = 0, wind_row = 0),
                list(terrain = hill, forcing = 0))
  for (case in cases) {
    args <- modifyList(list(wind_col = 1, wind_row = -3, sample_height = 7), case)
    out <- do.call(modal_native_call, args)
    expect_identical(out$iterations, 0L)
    expect_identical(out$relative_residual, 0)
    expect_identical(out$boundary_rms, 0)
    expect_identical(out$boundary_max, 0)
    expect_equal(out$target, c(args$wind_col * F, args$wind_row * F, 0), tolerance = 1e-15)
  }
  # at the reference height the background part is exactly the given wind
  out <- modal_native_call(wind_col = 2.5, wind_row = -3, sample_height = 10)
  expect_identical(out$target, c(2.5, -3, 0))
})

test_that("the iteration count never exceeds the limit, and the limit decides failure", {
  p <- c(solve_problem(), list(wind_col = wind[1], wind_row = wind[2]))
  free <- do.call(modal_native_call, p)
  expect_gt(free$iterations, 1L)
  capped <- do.call(modal_native_call, modifyList(p, list(max_iterations = free$iterations)))
  expect_identical(capped, free)

  # one step: the recomputed residual decides, with its message formatted
  # %.6g; a dense one-step CG gives the same residual
  dense <- dense_operators(solve_problem())
  rhs <- reference_rhs(solve_problem(), wind[1], wind[2])
  z <- drop(dense$P %*% rhs)
  q <- drop(dense$A %*% z)
  x1 <- sum(rhs * z) / sum(z * q) * z
  residual <- sqrt(sum((drop(dense$A %*% x1) - rhs)^2) / sum(rhs^2))
  expect_error(do.call(modal_native_call, modifyList(p, list(max_iterations = 1L))),
               sprintf("Actual residual %.6g exceeds tolerance", residual), fixed = TRUE)
  # a loose tolerance lets the same single step pass
  one <- do.call(modal_native_call, modifyList(p, list(max_iterations = 1L,
                                                       tolerance = residual * 1.005)))
  expect_identical(one$iterations, 1L)
  expect_equal(one$relative_residual, residual, tolerance = 1e-10)
})

test_that("the residual message and curvature failures are errors of the routine", {
  cond <- native_condition(modal_native_call(terrain = c(0, 1, 0, 0, 2, 0, 0, 0, 0),
                                             max_iterations = 1L, preconditioner = 0.3))
  expect_identical(class(cond), rcpp_error_class("Rcpp::exception"))
  expect_match(conditionMessage(cond), "^Actual residual [0-9.]+(e[-+][0-9]+)? exceeds tolerance$")
  # a zero metric without the surface term is the zero operator
  expect_error(modal_native_call(terrain = c(0, 1, 0, 0, 2, 0, 0, 0, 0), modal_metric = 0,
                                 boundary_weight = 0),
               "^Non-positive CG curvature$")
  # a failed solve is reported before any fault of the targets
  expect_error(modal_native_call(terrain = c(0, 1, 0, 0, 2, 0, 0, 0, 0), max_iterations = 1L,
                                 preconditioner = 0.3, targets = "not a matrix"),
               "^Actual residual")
})

test_that("targets are converted like matrices and checked one by one", {
  hill <- c(0, 1, 0, 0, 2, 0, 0, 0, 0)
  call <- function(targets) modal_native_call(terrain = hill, targets = targets)
  ok <- call(matrix(c(0, 0, 5), 1))
  expect_identical(call(matrix(c(0L, 0L, 5L), 1)), ok)
  cases <- list(
    list(matrix(1, 2, 2), "Rcpp::exception", "Targets must contain row, col, height"),
    list(c(0, 0, 5), "Rcpp::not_a_matrix", "Not a matrix."),
    list(matrix("1", 1, 3), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=double]."),
    list(rbind(c(0, 0, 5), c(0, 0, 0)), "Rcpp::exception", "Invalid batch target"),
    list(rbind(c(-0.1, 0, 5)), "Rcpp::exception", "Invalid batch target"),
    list(rbind(c(2.01, 0, 5)), "Rcpp::exception", "Invalid batch target"),
    list(rbind(c(0, 2.01, 5)), "Rcpp::exception", "Invalid batch target"),
    list(rbind(c(0, 0, 5), c(NaN, 0, 5)), "Rcpp::exception", "Invalid batch target"),
    list(rbind(c(0, NA, 5)), "Rcpp::exception", "Invalid batch target"),
    list(rbind(c(0, 0, Inf)), "Rcpp::exception", "Invalid batch target")
  )
  for (case in cases) {
    cond <- native_condition(call(case[[1]]))
    expect_identical(class(cond), rcpp_error_class(case[[2]]))
    expect_identical(conditionMessage(cond), case[[3]])
  }
  expect_identical(dim(call(rbind(c(2, 2, 1e-3)))$targets), c(1L, 3L))
})

test_that("a right-hand side that overflows is an error, not a zero solution", {
  # finite heights whose slopes overflow: the norm of the forcing is NaN
  # (infinite slope times a zero wind component) or infinite
  cases <- list(
    list(terrain = c(1e308, -1e308, 0, 0, 0, 0, 0, 0, 0), wind_row = 0),
    list(terrain = c(1e200, 0, 0, 0, 0, 0, 0, 0, 0), wind_row = 1)
  )
  for (case in cases) {
    expect_identical(native_message(do.call(modal_native_call, case)),
                     "Non-finite right-hand side")
  }
})
