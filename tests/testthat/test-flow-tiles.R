# Tiled flow: each tile solved with a halo and corrected by coarser solves
# must give the whole-domain flow closely and without seams, the same bits
# under every plan and order, and stream rasters in and out.

test_that("tiles give the whole-domain flow without seams, at points and over the field", {
  z <- tile_test_dem()
  sites <- data.frame(x = c(15, 640, 1285, 1900), y = c(2230, 650, 1290, 15),
                      height = c(10, 10, 25, 10))
  for (surface_layer in c(TRUE, FALSE)) {
    whole <- modal_flow(z, cell_size = 10, direction = 250, speed = 1, field = TRUE,
                        surface_layer = surface_layer)
    tiled <- modal_flow(z, cell_size = 10, direction = 250, speed = 1, field = TRUE,
                        surface_layer = surface_layer, tile_size = 64)
    expect_equal(tiled$tiling$tiles, 16)
    label <- paste("surface_layer =", surface_layer)
    error <- tiled$field$speed - whole$field$speed
    expect_lt(sqrt(mean(error^2)), 0.002, label = label)
    expect_lt(max(abs(error)), 0.01, label = label)
    expect_lt(worst_seam_jump(tiled$field$speed, whole$field$speed), 0.01, label = label)
    expect_lt(max(abs(tiled$field$w - whole$field$w)), 0.01, label = label)

    at_sites <- function(tile_size) {
      modal_flow(z, cell_size = 10, direction = 250, speed = 1, targets = sites,
                 surface_layer = surface_layer, tile_size = tile_size)$wind
    }
    expect_equal(at_sites(64)$speed, at_sites(Inf)$speed, tolerance = 0.01, label = label)
  }
  # a site on a cell centre reads the tiled field there
  site <- modal_flow(z, cell_size = 10, direction = 250, speed = 1, site = c(645, 1005),
                     surface_layer = FALSE, tile_size = 64)
  expect_equal(site$wind[["speed"]], tiled$field$speed[101, 65], tolerance = 1e-12)
})

test_that("on a steep regional slope tiles turn the wind to the world as one solve does", {
  # 10 % more rising east: the hills' disturbance leans with the plane by
  # about 0.1 of w (0.03 here), which tiles and one solve must both give
  z <- tile_test_dem()[1:128, 1:160] + outer(rep(0, 128), seq_len(160) * 1.0)
  whole <- modal_flow(z, cell_size = 10, direction = 250, speed = 1, field = TRUE,
                      surface_layer = FALSE)
  tiled <- modal_flow(z, cell_size = 10, direction = 250, speed = 1, field = TRUE,
                      surface_layer = FALSE, tile_size = 64)
  expect_gt(0.1 * max(abs(whole$field$w - mean(whole$field$w))), 0.02)
  for (component in c("u", "v", "w")) {
    expect_lt(max(abs(tiled$field[[component]] - whole$field[[component]])), 0.005,
              label = component)
  }
})

test_that("a DEM within one tile, or tile_size = Inf, is the whole-domain solve to the bit", {
  z <- tile_test_dem()[1:60, 1:50]
  plain <- modal_flow(z, cell_size = 10, field = TRUE)
  expect_identical(modal_flow(z, cell_size = 10, field = TRUE, tile_size = 64), plain)
  expect_identical(modal_flow(z, cell_size = 10, field = TRUE, tile_size = Inf), plain)
  expect_null(plain$tiling)
})

test_that("a small memory budget tiles on its own, and coarse levels tile in turn", {
  z <- tile_test_dem()
  old <- options(pelmarok.memory_budget = 2e7)
  on.exit(options(old))
  auto <- modal_flow(z, cell_size = 10, direction = 270, speed = 1, field = TRUE)
  expect_false(is.null(auto$tiling))
  expect_lte(auto$tiling$size, 512)
  # with a budget below even the first coarse level's (72 x 60 cells), that
  # level is tiled too, and corrected by a third
  options(pelmarok.memory_budget = 2e6)
  deep <- modal_flow(z, cell_size = 10, direction = 270, speed = 1, field = TRUE,
                     tile_size = 64)
  expect_equal(nrow(deep$tiling$levels), 3)
  whole <- modal_flow(z, cell_size = 10, direction = 270, speed = 1, field = TRUE,
                      tile_size = Inf)
  expect_lt(max(abs(deep$field$speed - whole$field$speed)), 0.01)
})

test_that("tiled results are the same bits under every plan and tile order", {
  skip_if_not_installed("future.apply")
  z <- tile_test_dem()
  sites <- data.frame(site = c("a", "b"), x = c(300, 1500), y = c(400, 1800))
  run <- function() {
    list(field = modal_flow(z, cell_size = 10, direction = c(270, 180), speed = 1,
                            field = TRUE, tile_size = 64),
         basis = wind_basis(z, sites, cell_size = 10, tile_size = 64))
  }
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  reference <- run()
  # only the tiles that hold sites are solved for a basis
  expect_equal(reference$basis$tiling$tiles, 2)
  old <- options(pelmarok.tile_order = "reverse")
  expect_identical(run(), reference, label = "tiles in reverse order")
  options(old)
  future::plan("multisession", workers = 2)
  expect_identical(run(), reference, label = "multisession")

  # a scheduler's plan, through batchtools run locally, on a smaller DEM
  skip_if_not_installed("future.batchtools")
  small <- z[1:120, 1:100]
  flow <- function() {
    modal_flow(small, cell_size = 10, direction = 200, speed = 1, field = TRUE, tile_size = 64)
  }
  future::plan("sequential")
  reference <- flow()
  # batchtools keeps its job registries under the working folder by default
  old <- options(future.cache.path = tempfile("batchtools"))
  on.exit(options(old), add = TRUE)
  future::plan(future.batchtools::batchtools_local)
  expect_identical(flow(), reference, label = "batchtools")
})

test_that("a GeoTIFF DEM is read by windows and the field written by bands", {
  skip_if_not_installed("terra")
  z <- tile_test_dem()
  dem <- terra::rast(dem_file(z))
  out <- tempfile(fileext = ".tif")
  flows <- modal_flow(dem, direction = c(270, 180), speed = 1, field = TRUE, tile_size = 64,
                      filename = out)
  in_memory <- modal_flow(z, cell_size = 10, direction = c(270, 180), speed = 1, field = TRUE,
                          tile_size = 64)
  field <- flows[[2]]$field
  expect_true(terra::inMemory(field)[1] == FALSE)
  expect_identical(names(field), c("u", "v", "w", "speed"))
  expect_identical(names(terra::rast(out)), c("u_1", "v_1", "w_1", "speed_1",
                                              "u_2", "v_2", "w_2", "speed_2"))
  read_back <- terra::as.matrix(field[["speed"]], wide = TRUE)[nrow(z):1, ]
  expect_identical(unname(read_back), in_memory[[2]]$field$speed)
  expect_true(terra::compareGeom(field, dem))

  # wind maps: the same speeds in a file as in memory, with and without tiles
  speed <- c(5, 7, 6)
  direction <- c(270, 250, 300)
  map_file <- tempfile(fileext = ".tif")
  on_disk <- wind_map(dem, speed, direction, tile_size = 64, filename = map_file)
  expect_identical(basename(terra::sources(on_disk)), basename(map_file))
  tiled <- wind_map(z, speed, direction, cell_size = 10, tile_size = 64)
  expect_identical(unname(terra::as.matrix(on_disk, wide = TRUE)[nrow(z):1, ]),
                   unname(tiled[, , drop = FALSE]))
  whole <- wind_map(z, speed, direction, cell_size = 10)
  expect_lt(max(abs(tiled - whole)), 0.05)
  whole_file <- wind_map(z, speed, direction, cell_size = 10, filename = tempfile(fileext = ".tif"))
  expect_identical(unname(terra::as.matrix(whole_file, wide = TRUE)[nrow(z):1, ]),
                   unname(whole[, , drop = FALSE]))
})

test_that("wind maps with a roughness map and per-hour maps agree tiled and whole", {
  z <- tile_test_dem()
  z0 <- matrix(0.03, nrow(z), ncol(z))
  z0[, 1:60] <- 0.8
  speed <- c(5, 7, 6)
  direction <- c(270, 90, 300)
  rose <- list(n_dir = 8, max_fetch = 300)
  tiled <- wind_map(z, speed, direction, roughness = z0, cell_size = 10, rose = rose,
                    tile_size = 64, hours = TRUE)
  whole <- wind_map(z, speed, direction, roughness = z0, cell_size = 10, rose = rose,
                    hours = TRUE)
  expect_identical(dim(tiled), dim(whole))
  expect_identical(attr(tiled, "steps"), 3L)
  expect_lt(max(abs(tiled - whole) / whole), 0.01)
})

test_that("tiling and file output are refused with what to do", {
  z <- tile_test_dem()
  existing <- tempfile(fileext = ".tif")
  file.create(existing)
  cases <- list(
    list(args = list(tile_size = 16), arg = "tile_size", text = "at least 64"),
    list(args = list(tile_size = 100.5), arg = "tile_size", text = "whole number"),
    list(args = list(tile_size = 64, tile_halo = 4), arg = "tile_halo", text = "at least 8"),
    list(args = list(tile_size = 64, periodic = TRUE), arg = "tile_size", text = "periodic"),
    list(args = list(field = TRUE, filename = existing), arg = "filename", text = "exists"),
    list(args = list(filename = tempfile(fileext = ".tif")), arg = "filename",
         text = "field = TRUE"),
    list(args = list(field = TRUE, filename = file.path(tempfile(), "a.tif")), arg = "filename",
         text = "does not exist"))
  for (case in cases) {
    error <- expect_error(do.call(modal_flow, c(list(z, cell_size = 10), case$args)),
                          class = "pelmarok_error_argument")
    expect_identical(error$arg, case$arg)
    expect_match(conditionMessage(error), case$text, fixed = TRUE)
  }
  expect_error(wind_map(z, 5, 270, cell_size = 10, filename = existing), "exists")
})

test_that("gaps in a DEM on disk are refused before anything is solved or written", {
  skip_if_not_installed("terra")
  z <- tile_test_dem()
  z[c(5, 200), 7] <- NA
  out <- tempfile(fileext = ".tif")
  expect_error(modal_flow(terra::rast(dem_file(z)), field = TRUE, tile_size = 64, filename = out),
               "2 missing")
  expect_false(file.exists(out))
})
