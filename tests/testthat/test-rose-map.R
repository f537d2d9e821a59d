# Exposure maps: every cell's rose as exposure_rose() gives it, whatever
# the tiles and the plan.

map_fixture <- function() {
  set.seed(5)
  z0 <- matrix(exp(runif(26 * 33, log(0.002), log(1.5))), 26, 33)
  z0[, 1:8] <- 1.4
  z0
}

test_that("every cell of the map has the rose of exposure_rose() at its centre", {
  z0 <- map_fixture()
  cases <- list(
    list(x0 = 5, y0 = 5, dx = 10, dy = 10, boundary = NULL, tolerance = 0),
    list(x0 = 5, y0 = 5, dx = 10, dy = 10, tolerance = 0,
         boundary = c(x = 250, z0_off_map = 0.05, z0_beyond = 0.0002)),
    list(x0 = 0.1234, y0 = 7.77, dx = 6.3, dy = 7.1, tolerance = 1e-12,
         boundary = c(x = 150, z0_off_map = 0.3, z0_beyond = 0.0002))
  )
  for (case in cases) {
    args <- list(roughness = z0, n_dir = 6, x0 = case$x0, y0 = case$y0, dx = case$dx,
                 dy = case$dy, max_fetch = 90, boundary = case$boundary)
    maps <- do.call(exposure_map, c(args, list(tail_weight = TRUE, tile_size = 8)))
    expect_identical(dim(maps$factor), c(26L, 33L, 6L))
    expect_identical(dimnames(maps$factor)[[3]], c("0", "60", "120", "180", "240", "300"))
    expect_identical(attr(maps$factor, "x"), case$x0 + (0:32) * case$dx)
    # all four corners, cells along the edges and in the interior
    for (r in c(1, 2, 13, 25, 26)) for (c in c(1, 3, 9, 17, 32, 33)) {
      rose <- do.call(exposure_rose, c(args, list(
        target = c(case$x0 + (c - 1) * case$dx, case$y0 + (r - 1) * case$dy))))
      expect_equal(maps$factor[r, c, ], rose$factor, tolerance = case$tolerance,
                   ignore_attr = TRUE)
      expect_equal(maps$tail_weight[r, c, ], rose$tail_weight, tolerance = case$tolerance,
                   ignore_attr = TRUE)
    }
  }
})

test_that("maps are identical to the bit for every tile size, sampling and plan", {
  skip_if_not_installed("future.apply")
  z0 <- map_fixture()
  run <- function(...) {
    exposure_map(z0, n_dir = 5, x0 = 0.1234, y0 = 7.77, dx = 6.3, dy = 7.1, max_fetch = 60,
                 tail_weight = TRUE, ...)
  }
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan))
  small_tiles <- run(tile_size = 8)
  expect_identical(run(tile_size = 1000), small_tiles)
  third <- run(every = 3, tile_size = 16)
  expect_identical(as.vector(third$factor),
                   as.vector(small_tiles$factor[seq(1, 26, 3), seq(1, 33, 3), ]))
  expect_identical(attr(third$factor, "y"), attr(small_tiles$factor, "y")[seq(1, 26, 3)])
  future::plan(future::multisession, workers = 2)
  # small enough to stay in this process unless told otherwise
  expect_identical(run(tile_size = 8), small_tiles)
  old_option <- options(pelmarok.rose_jobs_to_workers = TRUE)
  on.exit(options(old_option), add = TRUE)
  expect_identical(run(tile_size = 8), small_tiles)
})

test_that("a raster gives a raster: one layer per direction, NA where no rose can be traced", {
  skip_if_not_installed("terra")
  z0 <- map_fixture()
  crs <- "EPSG:32760"
  raster <- terra::rast(z0[26:1, ], extent = terra::ext(1000, 1330, 2000, 2260), crs = crs)
  from_matrix <- exposure_map(z0, n_dir = 4, x0 = 1005, y0 = 2005, dx = 10, max_fetch = 80)
  map <- exposure_map(raster, n_dir = 4, max_fetch = 80)
  expect_true(terra::compareGeom(map, raster))
  expect_identical(names(map), c("0", "90", "180", "270"))
  expect_identical(terra::as.array(map)[26:1, , ], unname(from_matrix), ignore_attr = TRUE)

  # a template of 40 m cells reaching past the map: its first row and
  # column of centres lie on the map's south and west edges, its last ones
  # off the map
  template <- terra::rast(terra::ext(980, 1420, 1980, 2300), resolution = 40, crs = crs)
  coarse <- exposure_map(raster, n_dir = 4, max_fetch = 80, every = template)
  expect_true(terra::compareGeom(coarse, template))
  values <- terra::as.array(coarse)  # north-up
  centres_x <- terra::xFromCol(template, seq_len(terra::ncol(template)))
  centres_y <- terra::yFromRow(template, seq_len(terra::nrow(template)))
  for (i in seq_along(centres_y)) for (j in seq_along(centres_x)) {
    xy <- c(centres_x[j], centres_y[i])
    off_map <- xy[1] > 1330 || xy[2] > 2260
    if (off_map) {
      expect_true(all(is.na(values[i, j, ])))
    } else if (xy[1] == 1000 || xy[2] == 2000) {
      # on the edge, rays from outside leave the map at once
      expect_error(exposure_rose(raster, xy, n_dir = 4, max_fetch = 80), "No upwind support")
      expect_true(all(is.na(values[i, j, ])))
    } else {
      expect_identical(values[i, j, ], exposure_rose(raster, xy, n_dir = 4, max_fetch = 80)$factor)
    }
  }
  # with a boundary, those edge points have roses
  edge <- exposure_map(raster, n_dir = 4, max_fetch = 80, every = template,
                       boundary = c(x = 5000, z0_off_map = 0.1, z0_beyond = 0.1))
  off_map <- outer(centres_y > 2260, centres_x > 1330, "|")
  expect_identical(is.na(terra::as.array(edge)), array(off_map, dim(values)))
})

test_that("exposure_map() refuses what it cannot sample", {
  z0 <- map_fixture()
  cases <- list(
    list(list(every = 0), "`every` must be a whole number of at least 1"),
    list(list(every = 2.5), "`every` must be a whole number"),
    list(list(tile_size = NA), "`tile_size` must be a whole number of cells"),
    list(list(tail_weight = "yes"), "`tail_weight` must be TRUE or FALSE")
  )
  if (requireNamespace("terra", quietly = TRUE)) {
    cases <- c(cases, list(list(list(every = terra::rast(nrows = 2, ncols = 2)),
                                "`every` is a SpatRaster, but `roughness` is a matrix")))
  }
  for (case in cases) {
    expect_error(do.call(exposure_map, c(list(z0, dx = 10), case[[1]])), case[[2]])
  }
  if (requireNamespace("terra", quietly = TRUE)) {
    raster <- terra::rast(z0, extent = terra::ext(0, 330, 0, 260), crs = "EPSG:32760")
    other <- terra::rast(terra::ext(0, 330, 0, 260), resolution = 30, crs = "EPSG:2193")
    expect_error(exposure_map(raster, every = other), "coordinate reference system")
  }
})
