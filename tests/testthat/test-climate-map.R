# Climate maps: at every cell what wind_climate() gives for the series
# site_wind() makes there.

test_that("every cell's climate is wind_climate() of that cell's site winds", {
  xy <- expand.grid(x = 1:24, y = 1:20)
  hill <- matrix(25 * exp(-((xy$x - 12.5)^2 + (xy$y - 9)^2) / 20), 20, 24, byrow = TRUE)
  set.seed(21)
  z0 <- matrix(exp(stats::runif(20 * 24, log(0.005), log(1.2))), 20, 24)
  n <- 400
  speed <- stats::rweibull(n, 2, 7)
  direction <- round(stats::runif(n, 0, 360) / 5) * 5
  speed[1:3] <- 0
  speed[4] <- NA
  direction[5] <- NA
  curve <- data.frame(speed = c(3, 6, 9, 12, 25), power = c(0, 300, 1100, 2000, 2000))
  cells <- rbind(c(1, 1), c(9, 12), c(20, 24), c(14, 3))
  sites <- data.frame(site = paste0("c", 1:4), x = 5 + (cells[, 2] - 1) * 10,
                      y = 5 + (cells[, 1] - 1) * 10)
  basis <- wind_basis(hill, sites, height = 10, cell_size = 10)
  roses <- exposure_roses(z0, sites, n_dir = 8, dx = 10, max_fetch = 120)
  at <- site_wind(basis, speed, direction, sector_factors = rose_matrix(roses))
  towards <- site_wind(basis, speed, direction, sector_factors = rose_matrix(roses),
                       value = "direction")
  for (method in c("moments", "ml")) {
    map <- climate_map(hill, speed, direction, roughness = z0, cell_size = 10, n_sectors = 6,
                       rose = list(n_dir = 8, max_fetch = 120), power_curve = curve,
                       air_density = 1.2, method = method)
    expect_identical(dim(map), c(20L, 24L, 24L))
    expect_identical(dimnames(map)[[3]][1:6], c("elevation", "mean_speed", "power_density", "A",
                                                "k", "energy"))
    expect_identical(attr(map, "hours"), 398L)
    expect_identical(map[, , "elevation"], hill)
    for (i in 1:4) {
      climate <- wind_climate(at[, i], towards[, i], n_sectors = 6, air_density = 1.2,
                              method = method)
      cell <- map[cells[i, 1], cells[i, 2], ]
      rows <- 1:6
      label <- paste(method, "cell", i)
      expect_equal(unname(cell[c("A", "k", "mean_speed", "power_density")]),
                   unlist(climate[7, c("A", "k", "mean_speed", "power_density")], use.names = FALSE),
                   tolerance = 1e-10, label = label)
      expect_equal(unname(cell[paste0("frequency_", rows)]), climate$frequency[rows],
                   tolerance = 1e-14, label = label)
      expect_equal(unname(cell[paste0("A_", rows)]), climate$A[rows], tolerance = 1e-10,
                   label = label)
      expect_equal(unname(cell[paste0("k_", rows)]), climate$k[rows], tolerance = 1e-10,
                   label = label)
      expect_equal(unname(cell["energy"]), energy_yield(climate, curve)$annual_energy,
                   tolerance = 1e-10, label = label)
    }
  }
  # the map writes a resource grid as it is
  file <- tempfile(fileext = ".wrg")
  write_wrg(map, file, height = 10)
  grid <- read_wrg(file)
  expect_identical(readLines(file)[1], "24 20 5 5 10")
  expect_equal(grid$A, round(as.vector(map[, , "A"]), 2))
})

test_that("one sector, and sector counts unlike the roses' place hours as wind_climate() does", {
  xy <- expand.grid(x = 1:16, y = 1:12)
  hill <- matrix(20 * exp(-((xy$x - 8)^2 + (xy$y - 6)^2) / 12), 12, 16, byrow = TRUE)
  set.seed(5)
  z0 <- matrix(exp(stats::runif(12 * 16, log(0.01), log(1))), 12, 16)
  speed <- stats::rweibull(300, 2, 6)
  # whole degrees, due south among them: the sector edge where the angle wraps
  direction <- c(180, round(stats::runif(299, 0, 360)))
  cell <- c(7, 5)
  site <- data.frame(site = "c", x = 5 + (cell[2] - 1) * 10, y = 5 + (cell[1] - 1) * 10)
  basis <- wind_basis(hill, site, height = 10, cell_size = 10)
  factors <- rose_matrix(exposure_roses(z0, site, n_dir = 8, dx = 10, max_fetch = 60))
  at <- site_wind(basis, speed, direction, sector_factors = factors)[, 1]
  towards <- site_wind(basis, speed, direction, sector_factors = factors, value = "direction")[, 1]
  for (n_sectors in c(1, 5)) {
    map <- climate_map(hill, speed, direction, roughness = z0, cell_size = 10,
                       n_sectors = n_sectors, rose = list(n_dir = 8, max_fetch = 60))
    climate <- wind_climate(at, towards, n_sectors = n_sectors)
    rows <- seq_len(n_sectors)
    got <- map[cell[1], cell[2], ]
    expect_equal(unname(got[paste0("frequency_", rows)]), climate$frequency[rows],
                 tolerance = 1e-14, label = paste(n_sectors, "sectors"))
    expect_equal(unname(got[c(paste0("A_", rows), paste0("k_", rows))]),
                 c(climate$A[rows], climate$k[rows]), tolerance = 1e-10,
                 label = paste(n_sectors, "sectors"))
  }
})

test_that("a wind a hair west of north takes the north sector's factor, not a missing one", {
  # atan2() of a tiny negative east component rounds the sector position up
  # to the full circle, where the factor wraps to the first sector
  cell_wind_chunk <- getFromNamespace("cell_wind_chunk", "pelmarok")
  cell_unit_wind <- getFromNamespace("cell_unit_wind", "pelmarok")
  sector_scaled <- getFromNamespace("sector_scaled", "pelmarok")
  set.seed(3)
  rose <- matrix(stats::runif(3 * 12, 0.6, 1.1), 3, 12)
  factors <- rose[, c(1:12, 1, 2)]
  job <- list(east_u = rep(1, 3), east_v = rep(0, 3), north_u = c(-1e-18, 0, 1e-3),
              north_v = rep(1, 3), factors = factors)
  for (m in c(1L, 12L)) {
    got <- cell_unit_wind(cell_wind_chunk(job, m), 0, -1)
    expect_false(anyNA(got$speed))
    expect_identical(got$speed, sector_scaled(sqrt(job$north_u^2 + 1), atan2(job$north_u, 1),
                                              factors))
  }
})

test_that("climate_map() refuses what it cannot map", {
  hill <- matrix(0, 8, 8)
  expect_refusal(climate_map(hill, c(0, NA), c(1, 2), cell_size = 10), "no time step with wind",
                 arg = "speed")
  expect_refusal(climate_map(hill, 5, 270, cell_size = 10, hours = TRUE),
                 "not an argument of climate_map", arg = "hours")
  expect_refusal(climate_map(hill, 5, 270, cell_size = 10, rose = list(n_dir = 4)),
                 "without `roughness`", arg = "rose")
  expect_refusal(climate_map(hill, 5, 270, cell_size = 10, method = "mle"), "must be one of",
                 arg = "method")
  file <- tempfile(fileext = ".tif")
  file.create(file)
  expect_refusal(climate_map(hill, 5, 270, cell_size = 10, filename = file), "file that exists",
                 arg = "filename")
})

test_that("a raster terrain gives a raster of the same layers on its grid", {
  skip_if_not_installed("terra")
  xy <- expand.grid(x = 1:16, y = 1:12)
  hill <- matrix(15 * exp(-((xy$x - 8)^2 + (xy$y - 6)^2) / 10), 12, 16, byrow = TRUE)
  terrain <- terra::rast(hill[12:1, ], extent = terra::ext(2000, 2160, 5000, 5120),
                         crs = "EPSG:32760")
  set.seed(2)
  speed <- stats::rweibull(100, 2, 6)
  direction <- round(stats::runif(100, 0, 360))
  map <- climate_map(terrain, speed, direction, n_sectors = 4)
  from_matrix <- climate_map(hill, speed, direction, n_sectors = 4, cell_size = 10, x0 = 2005,
                             y0 = 5005)
  expect_true(terra::compareGeom(map, terrain))
  expect_identical(names(map), dimnames(from_matrix)[[3]])
  expect_equal(terra::as.array(map)[12:1, , ], from_matrix, ignore_attr = TRUE, tolerance = 1e-12)
  file <- tempfile(fileext = ".wrg")
  write_wrg(map, file, height = 10)
  expect_identical(readLines(file)[1], "16 12 2005 5005 10")
})

test_that("tiled climate maps follow the tiled flow, and files hold what memory does", {
  skip_if_not_installed("terra")
  z <- tile_test_dem()[1:130, 1:100]
  set.seed(8)
  z0 <- matrix(exp(stats::runif(length(z), log(0.01), log(0.8))), nrow(z), ncol(z))
  n <- 300
  speed <- stats::rweibull(n, 2, 7)
  direction <- round(stats::runif(n, 180, 360) / 10) * 10
  curve <- data.frame(speed = c(3, 8, 12, 25), power = c(0, 800, 2000, 2000))
  map <- function(...) {
    climate_map(z, speed, direction, roughness = z0, cell_size = 10, n_sectors = 8,
                rose = list(n_dir = 8, max_fetch = 150), power_curve = curve, ...)
  }
  whole <- map()
  tiled <- map(tile_size = 64)
  expect_identical(dimnames(tiled), dimnames(whole))
  expect_identical(attributes(tiled)[c("x", "y", "hours", "calm")],
                   attributes(whole)[c("x", "y", "hours", "calm")])
  # the tiled flow's speeds are within about 1 % of one solve's (0.1 % rms)
  for (layer in c("mean_speed", "A", "k", "power_density", "energy")) {
    error <- tiled[, , layer] / whole[, , layer] - 1
    expect_lt(max(abs(error)), 0.03, label = layer)
    expect_lt(sqrt(mean(error^2)), 0.003, label = layer)
  }
  # a DEM within one tile is solved whole
  small <- z[1:40, 1:50]
  expect_identical(climate_map(small, speed, direction, cell_size = 10, tile_size = 64),
                   climate_map(small, speed, direction, cell_size = 10))

  # the layers written band by band into a GeoTIFF, tiled and whole
  for (case in list(list(map = tiled, tile_size = 64), list(map = whole, tile_size = Inf))) {
    file <- tempfile(fileext = ".tif")
    on_disk <- map(tile_size = case$tile_size, filename = file)
    expect_false(terra::inMemory(on_disk)[1])
    expect_identical(names(on_disk), dimnames(case$map)[[3]])
    expect_identical(terra::as.array(on_disk)[nrow(z):1, , ], unname(case$map[, , ]),
                     label = paste("tile_size", case$tile_size))
  }
})
