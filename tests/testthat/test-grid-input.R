# Map orientation: row 1 of a package grid is the southernmost row; terra
# rasters are stored north-up.

test_that("a matrix becomes a grid with its corner at the origin by default", {
  m <- matrix(1:6, 2)
  grid <- pelmarok:::as_grid(m, "roughness", dx = 1)
  expect_identical(grid$values, matrix(as.double(1:6), 2))
  expect_identical(unlist(grid[c("x0", "y0", "dx", "dy")]), c(x0 = 0.5, y0 = 0.5, dx = 1, dy = 1))
  grid <- pelmarok:::as_grid(m, "roughness", dx = 10, x0 = 105)
  expect_identical(unlist(grid[c("x0", "y0", "dx", "dy")]), c(x0 = 105, y0 = 5, dx = 10, dy = 10))
  expect_identical(pelmarok:::terrain_vector(grid), as.double(c(1, 3, 5, 2, 4, 6)))
  expect_identical(pelmarok:::grid_output(m, grid), m)
})

test_that("bad grids are rejected with messages that name the argument", {
  expect_error(pelmarok:::as_grid(data.frame(a = 1), "terrain"), "`terrain` must be a numeric matrix")
  expect_error(pelmarok:::as_grid(matrix("a", 2, 2), "terrain"), "`terrain` must be a numeric matrix")
  expect_error(pelmarok:::as_grid(matrix(c(1, NA, 3, NA), 2), "roughness", dx = 1),
               "`roughness` has 2 missing \\(NA\\) cells.*z0\\[is.na\\(z0\\)\\] <- 0.03")
  expect_error(pelmarok:::as_grid(matrix(c(1, NA, 3, NA), 2), "terrain", dx = 1),
               "`terrain` has 2 missing \\(NA\\) cells.*fill_gaps\\(\\)")
  expect_error(pelmarok:::as_grid(matrix(1, 2, 2), "roughness", dx = -1), "`dx` must be a single positive number")
  expect_error(pelmarok:::as_grid(matrix(1, 2, 2), "roughness", dx = 1, x0 = NA_real_), "`x0` must be a single finite")
})

test_that("a SpatRaster is flipped to south-first rows and back", {
  skip_if_not_installed("terra")
  # 3 rows x 2 columns, north-up: the top row holds 1, 2
  r <- terra::rast(nrows = 3, ncols = 2, xmin = 100, xmax = 120, ymin = 50, ymax = 80,
                   crs = "EPSG:32633", vals = 1:6)
  grid <- pelmarok:::as_grid(r, "roughness")
  expect_identical(grid$values, rbind(c(5, 6), c(3, 4), c(1, 2)))
  expect_identical(unlist(grid[c("x0", "y0", "dx", "dy")]), c(x0 = 105, y0 = 55, dx = 10, dy = 10))
  back <- pelmarok:::grid_output(list(a = grid$values, b = 2 * grid$values), grid)
  expect_s4_class(back, "SpatRaster")
  expect_identical(names(back), c("a", "b"))
  expect_identical(as.vector(terra::values(back[["a"]])), as.double(1:6))
  expect_identical(terra::crs(back), terra::crs(r))
  expect_error(pelmarok:::as_grid(r, "roughness", dx = 1), "carries its own origin")
  expect_error(pelmarok:::as_grid(c(r, r), "roughness"), "single layer")
  r[2] <- NA
  expect_error(pelmarok:::as_grid(r, "roughness"), "1 missing \\(NA\\) cell.*land cover")
})

test_that("a raster without a CRS is read in metres with a warning, unless it looks like degrees", {
  skip_if_not_installed("terra")
  hill <- outer(1:20, 1:20, function(i, j) 30 * exp(-((i - 10)^2 + (j - 10)^2) / 20))
  degrees <- terra::rast(xmin = 10, xmax = 10.2, ymin = 50, ymax = 50.2, crs = "", nrows = 20,
                         ncols = 20, vals = 0.03)
  expect_refusal(exposure_map(degrees, n_dir = 4), "no coordinate reference system.*degrees",
                 arg = "roughness")
  terra::values(degrees) <- as.vector(t(hill))
  expect_refusal(wind_map(degrees, speed = 5, direction = 270), "terra::crs\\(x\\).*terra::project",
                 arg = "terrain")
  # the same shape over 200 m of a local grid is read as metres, with one warning per call
  metres <- terra::rast(xmin = 0, xmax = 200, ymin = 0, ymax = 200, crs = "", nrows = 20,
                        ncols = 20, vals = as.vector(t(hill)))
  warnings <- testthat::capture_warnings(flow <- wind_map(metres, speed = 5, direction = 270))
  expect_length(warnings, 1)
  expect_match(warnings, "`terrain` has no coordinate reference system: its coordinates are read as metres")
  expect_s4_class(flow, "SpatRaster")
})

test_that("independent calls give the same results with or without futures", {
  expect_identical(pelmarok:::pelmarok_lapply(1:3, function(i, k) i * k, k = 2), list(2, 4, 6))
  expect_identical(pelmarok:::pelmarok_lapply(list(), identity), list())
})
