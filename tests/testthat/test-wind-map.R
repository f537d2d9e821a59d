# Wind maps: at every cell what site_wind() gives there, with the same
# unit-wind basis and the same rose factors.

wind_map_fixture <- function() {
  xy <- expand.grid(x = 1:24, y = 1:20)
  hill <- matrix(25 * exp(-((xy$x - 12.5)^2 + (xy$y - 9)^2) / 20), 20, 24, byrow = TRUE)
  set.seed(12)
  z0 <- matrix(exp(runif(20 * 24, log(0.005), log(1.2))), 20, 24)
  # winds from every side, a repeated direction, a calm, gaps, and directions
  # just either side of north, where the sector table wraps
  winds <- data.frame(speed = c(6, 3.5, 8, 6, 0, NA, 5, 4, 7, 2.5, 9, 5),
                      direction = c(270, 90, 359.5, 270, 45, 10, NA, 0.25, 180, 200.7, 315, 123))
  list(hill = hill, z0 = z0, winds = winds)
}

test_that("every cell and hour of the map is site_wind() at that cell", {
  f <- wind_map_fixture()
  cells <- rbind(c(1, 1), c(9, 12), c(20, 24), c(5, 17), c(14, 3))
  sites <- data.frame(site = paste0("c", seq_len(nrow(cells))),
                      x = 5 + (cells[, 2] - 1) * 10, y = 5 + (cells[, 1] - 1) * 10)
  basis <- wind_basis(f$hill, sites, height = 10, cell_size = 10)
  rose <- list(n_dir = 8, max_fetch = 120)
  roses <- exposure_roses(f$z0, sites, n_dir = 8, dx = 10, max_fetch = 120)
  for (with_roughness in c(FALSE, TRUE)) {
    expected <- site_wind(basis, f$winds$speed, f$winds$direction,
                          sector_factors = if (with_roughness) rose_matrix(roses))
    z0 <- if (with_roughness) f$z0
    rose_args <- if (with_roughness) rose else list()
    each_hour <- wind_map(f$hill, f$winds$speed, f$winds$direction, roughness = z0,
                          cell_size = 10, rose = rose_args, hours = TRUE)
    mean_speed <- wind_map(f$hill, f$winds$speed, f$winds$direction, roughness = z0,
                           cell_size = 10, rose = rose_args)
    expect_identical(dim(each_hour), c(20L, 24L, 12L))
    expect_identical(attr(mean_speed, "steps"), 10L)
    for (i in seq_len(nrow(cells))) {
      at_cell <- each_hour[cells[i, 1], cells[i, 2], ]
      expect_identical(is.na(at_cell), is.na(expected[, i]))
      expect_equal(at_cell, unname(expected[, i]), tolerance = 1e-9)
      expect_equal(mean_speed[cells[i, 1], cells[i, 2]], mean(expected[, i], na.rm = TRUE),
                   tolerance = 1e-9)
    }
  }
})

test_that("a raster terrain and roughness give a raster on the terrain's grid", {
  skip_if_not_installed("terra")
  f <- wind_map_fixture()
  extent <- terra::ext(2000, 2240, 5000, 5200)
  terrain <- terra::rast(f$hill[20:1, ], extent = extent, crs = "EPSG:32760")
  z0 <- terra::rast(f$z0[20:1, ], extent = extent, crs = "EPSG:32760")
  winds <- f$winds[1:4, ]
  rose <- list(n_dir = 4, max_fetch = 60)
  map <- wind_map(terrain, winds$speed, winds$direction, roughness = z0, rose = rose)
  expect_true(terra::compareGeom(map, terrain))
  expect_identical(names(map), "speed")
  from_matrix <- wind_map(f$hill, winds$speed, winds$direction, roughness = f$z0, rose = rose,
                          cell_size = 10, x0 = 2005, y0 = 5005)
  expect_equal(terra::as.matrix(map, wide = TRUE)[20:1, ], from_matrix, ignore_attr = TRUE,
               tolerance = 1e-12)
  expect_error(wind_map(terrain, 5, 270, roughness = f$z0), "`roughness` must be a SpatRaster")
})

test_that("wind_map() refuses what it cannot map", {
  f <- wind_map_fixture()
  cases <- list(
    list(list(roughness = f$z0[-1, ]), "`roughness` must be a matrix of the terrain's shape, 20 x 24"),
    list(list(roughness = f$z0, rose = list(n_dir = 4, directions = 1:4)),
         "`rose` has directions, which wind_map\\(\\) cannot pass on"),
    list(list(rose = list(4)), "`rose` must be a named list"),
    list(list(rose = list(n_dir = 4)), "`rose` is given without `roughness`"),
    list(list(hours = NA), "`hours` must be TRUE or FALSE"),
    list(list(speed = c(1, -1)), "`speed` must not be negative"),
    list(list(field = TRUE), "`field` is not an argument of wind_map\\(\\)"),
    list(list(targets = data.frame(x = 50, y = 50, height = 10)), "`targets` is not an argument"),
    list(list(site = c(50, 50)), "`site` is not an argument of wind_map\\(\\)"),
    list(list(reference_height = 0.01),
         "`reference_height` is 0.01 m: it must be greater than `roughness_length` \\(0.03 m\\)")
  )
  for (case in cases) {
    args <- modifyList(list(terrain = f$hill, speed = c(5, 6), direction = 270, cell_size = 10),
                       case[[1]])
    expect_error(do.call(wind_map, args), case[[2]])
  }
})

test_that("wind_map() warns when every time step lacks a speed or direction", {
  f <- wind_map_fixture()
  expect_warning(map <- wind_map(f$hill, c(NA, 5), c(270, NA), cell_size = 10),
                 "Every time step \\(2\\) has a missing speed or direction")
  expect_true(all(is.na(map)))
})

test_that("hourly maps beyond the memory budget are refused, and written to a file in bands", {
  skip_if_not_installed("terra")
  f <- wind_map_fixture()
  z0 <- f$z0
  rose <- list(n_dir = 8, max_fetch = 120)
  in_memory <- wind_map(f$hill, f$winds$speed, f$winds$direction, roughness = z0,
                        cell_size = 10, rose = rose, hours = TRUE)
  file <- tempfile(fileext = ".tif")
  on.exit(unlink(file))
  old <- options(pelmarok.memory_budget = 20 * 24 * 12 * 8)
  expect_error(wind_map(f$hill, f$winds$speed, f$winds$direction, cell_size = 10, hours = TRUE),
               "`hours` would hold 12 maps of 480 cells in memory: 45 kB, and about [0-9]+ kB on the way")
  expect_error(wind_map(f$hill, f$winds$speed, f$winds$direction, cell_size = 10, hours = TRUE),
               "filename =")
  options(old)
  # bands of three rows
  old <- options(pelmarok.map_band_cells = 24 * 12 * 3)
  on.exit(options(old), add = TRUE)
  on_file <- wind_map(f$hill, f$winds$speed, f$winds$direction, roughness = z0, cell_size = 10,
                      rose = rose, hours = TRUE, filename = file)
  expect_identical(terra::nlyr(on_file), 12)
  values <- terra::as.array(on_file)[20:1, , , drop = FALSE]
  values[is.nan(values)] <- NA
  expect_identical(values, unclass(in_memory)[, , , drop = FALSE] + 0, ignore_attr = TRUE)
})
