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
                    site = c(45, 25), periodic = TRUE, surface_layer = FALSE,
                    tolerance = 1e-8)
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
  many <- modal_flow(bump, setup, direction = 300, speed = 4, cell_size = 10, targets = targets,
                     periodic = TRUE, surface_layer = FALSE, tolerance = 1e-8)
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
  expect_error(modal_operator_test(bump, cell_size = 10, setup, 1:5), "`x` must have 63 values")
  expect_error(modal_operator_test(bump, cell_size = 10, setup, array(0, c(9, 7, 1))), "must be an array of dimension")
})

test_that("modal_flow names the offending argument", {
  setup <- one_mode()
  expect_error(modal_flow(bump, cell_size = 10, setup, site = c(0, 0)), "`site` must lie between")
  expect_error(modal_flow(bump, cell_size = 10, setup, site = 3), "`site` must be two finite map coordinates")
  expect_error(modal_flow(bump, cell_size = 10, list(inverse_scale = 1)), "`setup` must be a modal setup")
  expect_error(modal_flow(bump, cell_size = 10, modifyList(setup, list(forcing = c(1, 2)))), "`setup` must have 1 `forcing`")
  expect_error(modal_flow(bump, cell_size = 10, setup, speed = -1), "`speed` must not be negative")
  expect_error(modal_flow(bump, cell_size = 10, setup, height = 0), "`height` must be greater than 0")
  expect_error(modal_flow(bump, cell_size = 10, setup, direction = numeric(0)), "`direction` must have at least one")
  expect_error(modal_flow(bump, cell_size = 10, setup, direction = NA), "`direction` must contain only finite")
  expect_error(modal_flow(bump, cell_size = 10, setup, field = NA), "`field` must be TRUE or FALSE")
  expect_error(modal_flow(bump[1:2, ], setup, cell_size = 10), "`terrain` must have at least 3 rows")
  expect_error(modal_flow(replace(bump, 5, NA), setup, cell_size = 10), "`terrain` has 1 missing")
  expect_error(modal_flow(bump, setup, targets = cbind(x = 1, y = 1, height = 2), cell_size = 10),
               "`targets` has 1 point outside")
  expect_error(modal_flow(bump, cell_size = 10, setup, targets = cbind(1, 1)), "`targets` is a matrix of 2 unnamed")
  expect_error(modal_flow(bump, setup, targets = cbind(x = 1, y = 1, height = 0), cell_size = 1),
               "`targets` has heights outside 0 to 10000 m")
})

test_that("a field over the grid agrees with the point sample and the batch", {
  setup <- modal_setup(3)
  point <- modal_flow(bump, setup, direction = 200, speed = 3, cell_size = 10, site = c(45, 25))
  with_field <- modal_flow(bump, setup, direction = 200, speed = 3, cell_size = 10,
                           site = c(45, 25), field = TRUE)
  expect_equal(with_field$wind, point$wind, tolerance = 1e-12)
  expect_identical(with_field$iterations, point$iterations)
  # cell (row 3, column 5) of the field is the site's cell
  f <- with_field$field
  expect_named(f, c("u", "v", "w", "speed"))
  expect_identical(dim(f$u), dim(bump))
  expect_equal(c(f$u[3, 5], f$v[3, 5], f$w[3, 5]), unname(point$wind[1:3]), tolerance = 1e-12)
  expect_equal(f$speed, sqrt(f$u^2 + f$v^2))
  expect_length(with_field$surface_residual, 2)
  expect_output(print(with_field), "Flow through the surface")
})

test_that("sampling the whole domain first gives what the routine samples directly", {
  # the path that a step on the domain's disturbance takes, with no step in
  # it (the lee envelope, which this steep hill would set off, is one)
  hill <- outer(1:12, 1:14, function(i, j) 15 * exp(-((i - 5)^2 + (j - 8)^2) / 8) + 0.4 * j)
  targets <- data.frame(x = c(35, 35, 102), y = c(45, 45, 80), height = c(10, 4, 10))
  solve <- function(...) {
    modal_flow(hill, modal_setup(3), direction = 240, speed = 5, cell_size = 10,
               surface_layer = FALSE, separation = FALSE, ...)
  }
  direct <- list(solve(targets = targets), solve(site = c(62, 51), field = TRUE))
  ns <- asNamespace("pelmarok")
  original <- get("uses_domain_field", ns)
  assignInNamespace("uses_domain_field", function(inputs) TRUE, ns)
  on.exit(assignInNamespace("uses_domain_field", original, ns))
  via_domain <- list(solve(targets = targets), solve(site = c(62, 51), field = TRUE))
  expect_equal(via_domain[[1]]$wind, direct[[1]]$wind, tolerance = 1e-12)
  expect_equal(via_domain[[2]]$wind, direct[[2]]$wind, tolerance = 1e-12)
  expect_equal(via_domain[[2]]$field, direct[[2]]$field, tolerance = 1e-12)
  expect_equal(via_domain[[2]]$surface_residual, direct[[2]]$surface_residual, tolerance = 1e-12)
})

test_that("several winds are independent solves, one result each", {
  setup <- modal_setup(2)
  flows <- modal_flow(bump, setup, direction = c(0, 90, 225), speed = c(2, 4, 6),
                      cell_size = 10)
  expect_s3_class(flows, "modal_flow_list")
  expect_length(flows, 3)
  expect_identical(flows[[3]], modal_flow(bump, setup, direction = 225, speed = 6, cell_size = 10))
  expect_identical(vapply(flows, `[[`, numeric(1), "direction"), c(0, 90, 225))
  expect_output(print(flows), "3 background winds")
  # the speed is recycled against the directions
  expect_identical(vapply(modal_flow(bump, setup, direction = c(0, 90), speed = 3, cell_size = 10),
                          `[[`, numeric(1), "speed"), c(3, 3))
})

test_that("a terra raster goes in north-up and comes back as rasters", {
  skip_if_not_installed("terra")
  setup <- modal_setup(2)
  # north-up: the raster's first row is the matrix's last
  r <- terra::rast(nrows = 7, ncols = 9, xmin = 1000, xmax = 1090, ymin = 500, ymax = 570,
                   crs = "local", vals = as.vector(t(bump[7:1, ])))
  from_raster <- modal_flow(r, setup, direction = 300, speed = 4, site = c(1045, 525),
                            field = TRUE)
  from_matrix <- modal_flow(bump, setup, direction = 300, speed = 4, cell_size = 10,
                            x0 = 1005, y0 = 505, site = c(1045, 525), field = TRUE)
  expect_identical(from_raster$wind, from_matrix$wind)
  expect_s4_class(from_raster$field, "SpatRaster")
  expect_identical(names(from_raster$field), c("u", "v", "w", "speed"))
  back <- pelmarok:::as_grid(from_raster$field[["u"]], "u")$values
  expect_identical(back, from_matrix$field$u)

  tall <- terra::rast(nrows = 7, ncols = 9, xmin = 0, xmax = 90, ymin = 0, ymax = 140, crs = "local",
                      vals = 0)
  expect_error(modal_flow(tall, setup), "`terrain` has 10 x 20 cells; the flow solver needs square cells")
  expect_error(modal_flow(r, setup, cell_size = 10), "`terrain` is a SpatRaster, which carries its own")
  r[3] <- NA
  expect_error(modal_flow(r, setup), "`terrain` has 1 missing \\(NA\\) cell")
})

test_that("plot draws a solution, computing its field when it has none", {
  setup <- modal_setup(2)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  flow <- modal_flow(bump, setup, cell_size = 10)
  expect_identical(plot(flow), flow)
  plot(modal_flow(bump, setup, cell_size = 10, field = TRUE), arrows = 5, contours = 0)
  if (requireNamespace("terra", quietly = TRUE)) {
    r <- terra::rast(nrows = 7, ncols = 9, xmin = 0, xmax = 90, ymin = 0, ymax = 70, crs = "local",
                     vals = as.vector(t(bump[7:1, ])))
    plot(modal_flow(r, setup, field = TRUE))
  }
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
})

test_that("winds solved in parallel workers give the same bits", {
  skip_if_not_installed("future.apply")
  setup <- modal_setup(2)
  sequential <- modal_flow(bump, setup, direction = c(0, 135), cell_size = 10, field = TRUE)
  old <- future::plan("multisession", workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(modal_flow(bump, setup, direction = c(0, 135), cell_size = 10, field = TRUE),
                   sequential)
})
