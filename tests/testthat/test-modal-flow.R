# The user-facing modal functions: grid orientation, wind convention and
# argument checks.

one_mode <- function(lambda = 0.05, beta = 1) {
  M <- 1 / (2 * lambda)
  list(inverse_scale = lambda, modal_metric = M, preconditioner = 1 / sqrt(M),
       preconditioner_eigenvalues = lambda^2 + beta * lambda^2 / M, forcing = beta * lambda,
       boundary_weight = beta)
}

# A lopsided bump on 7 rows x 9 columns, so that orientation mistakes show.
bump <- outer(1:7, 1:9, function(i, j) 20 * exp(-((i - 3)^2 / 3 + (j - 6)^2 / 5)))

test_that("modal_flow passes the terrain row by row from the south, wind as (east, north)", {
  setup <- one_mode()
  out <- modal_flow(bump, setup, direction = 300, speed = 4, height = 7, cell_size = 10,
                    site = c(45, 25))
  wind <- 4 * c(-sin(300 * pi / 180), -cos(300 * pi / 180))
  direct <- modal_native_call(terrain = as.vector(t(bump)), n_rows = 7L, n_cols = 9L,
                              cell_size = 10, inverse_scale = setup$inverse_scale,
                              modal_metric = setup$modal_metric,
                              preconditioner = setup$preconditioner,
                              preconditioner_eigenvalues = setup$preconditioner_eigenvalues,
                              forcing = setup$forcing, boundary_weight = 1,
                              wind_col = wind[1], wind_row = wind[2], sample_height = 7,
                              roughness_length = 0.03, reference_height = 10,
                              sample_row = 2, sample_col = 4, max_iterations = 1000L)
  expect_identical(unname(out$wind[1:3]), direct$target)
  expect_identical(out$iterations, direct$iterations)
  expect_identical(out$boundary_rms, direct$boundary_rms)
  expect_s3_class(out, "modal_flow")
  expect_output(print(out), "1 mode on a 7 x 9 grid of 10 m cells")

  # targets in map coordinates, heights above the terrain
  targets <- data.frame(height = c(7, 3), x = c(45, 85), y = c(25, 65))
  many <- modal_flow(bump, setup, direction = 300, speed = 4, cell_size = 10, targets = targets)
  expect_equal(unlist(many$wind[1, c("u", "v", "w")]), out$wind[1:3], tolerance = 1e-12,
               ignore_attr = TRUE)
  expect_identical(many$wind$x, c(45, 85))
  expect_output(print(many), "Wind at 2 targets")
})

test_that("a southerly wind flows north and a westerly one east", {
  setup <- one_mode()
  from_south <- modal_flow(bump, setup, direction = 180, speed = 4, cell_size = 10)$wind
  from_west <- modal_flow(bump, setup, direction = 270, speed = 4, cell_size = 10)$wind
  expect_gt(from_south[["v"]], 3)
  expect_lt(abs(from_south[["u"]]), 1)
  expect_gt(from_west[["u"]], 3)
  expect_lt(abs(from_west[["v"]]), 1)
})

test_that("modal_operator_test keeps the caller's layout", {
  setup <- one_mode()
  set.seed(8)
  a <- array(rnorm(63), c(7, 9, 1))
  as_array <- modal_operator_test(bump, setup, a, cell_size = 10)
  as_vector <- modal_operator_test(bump, setup, as.vector(t(a[, , 1])), cell_size = 10)
  expect_identical(dim(as_array$apply), c(7L, 9L, 1L))
  expect_identical(as.vector(t(as_array$apply[, , 1])), as_vector$apply)
  expect_identical(as.vector(t(as_array$precondition[, , 1])), as_vector$precondition)
  expect_error(modal_operator_test(bump, setup, 1:5), "`x` must have 63 values")
  expect_error(modal_operator_test(bump, setup, array(0, c(9, 7, 1))), "must be an array of dimension")
})

test_that("modal_flow names the offending argument", {
  setup <- one_mode()
  expect_error(modal_flow(bump, setup, site = c(0, 0)), "`site` must lie between")
  expect_error(modal_flow(bump, setup, site = 3), "`site` must be two finite map coordinates")
  expect_error(modal_flow(bump, list(inverse_scale = 1)), "`setup` must be a modal setup")
  expect_error(modal_flow(bump, modifyList(setup, list(forcing = c(1, 2)))), "`setup` must have 1 `forcing`")
  expect_error(modal_flow(bump, setup, speed = -1), "`speed` must be at least 0")
  expect_error(modal_flow(bump, setup, height = 0), "`height` must be greater than 0")
  expect_error(modal_flow(bump[1:2, ], setup), "`terrain` must have at least 3 rows")
  expect_error(modal_flow(replace(bump, 5, NA), setup), "`terrain` has 1 missing")
  expect_error(modal_flow(bump, setup, targets = cbind(x = 1, y = 1, height = 2), cell_size = 10),
               "`targets` has 1 point outside")
  expect_error(modal_flow(bump, setup, targets = cbind(1, 1)), "`targets` must be a data frame")
  expect_error(modal_flow(bump, setup, targets = cbind(x = 1, y = 1, height = 0), cell_size = 1),
               "`targets` must have heights above 0")
})
