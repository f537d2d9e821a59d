# Sites and targets given as terra or sf points.

skip_if_not_installed("terra")

utm <- "EPSG:32633"
# grass with a forest in the west half, 50 m cells, in UTM 33N
rose_map <- function() {
  z0 <- matrix(0.03, 40, 40)
  z0[, 1:20] <- 1
  terra::rast(z0[40:1, ], extent = terra::ext(5e5, 502000, 6e6, 6002000), crs = utm)
}
site_frame <- data.frame(site = c("edge", "field"), x = c(501050, 501500), y = c(6001000, 6001000),
                         owner = c("A", "B"), hub = c(80, 100))
as_points <- function(frame, kind, crs = utm) {
  if (kind == "terra") terra::vect(frame, geom = c("x", "y"), crs = crs) else
    sf::st_as_sf(frame, coords = c("x", "y"), crs = crs)
}
kinds <- c("terra", if (requireNamespace("sf", quietly = TRUE)) "sf")
rose_columns <- c("site", "x", "y", "direction", "factor", "tail_weight", "memory_length")

test_that("exposure_roses() takes points of either kind and carries their attributes", {
  z0 <- rose_map()
  # a data frame's other columns are carried as points' attributes are
  plain <- exposure_roses(z0, site_frame, n_dir = 4)
  expect_identical(names(plain), c(rose_columns, "owner", "hub"))
  expect_identical(plain$owner, rep(c("A", "B"), each = 4))
  expect_identical(plain$hub, rep(c(80, 100), each = 4))
  for (kind in kinds) {
    expect_identical(exposure_roses(z0, as_points(site_frame, kind), n_dir = 4), plain,
                     label = kind)
  }
  # a column named like one of the result's gives way to it; a matrix has
  # nothing to carry
  clashing <- transform(site_frame, factor = 2, direction = "x")
  expect_identical(exposure_roses(z0, clashing, n_dir = 4), plain)
  bare_roses <- exposure_roses(z0, as.matrix(site_frame[c("x", "y")]), n_dir = 4)
  expect_identical(names(bare_roses), rose_columns)
  # points without attributes are numbered
  bare <- list(terra = terra::vect(as.matrix(site_frame[c("x", "y")]), crs = utm))
  if ("sf" %in% kinds) bare$sf <- sf::st_geometry(as_points(site_frame, "sf"))
  for (kind in names(bare)) {
    roses <- exposure_roses(z0, bare[[kind]], n_dir = 4)
    expect_identical(roses$site, rep(c("1", "2"), each = 4), label = kind)
    expect_identical(roses$factor, plain$factor, label = kind)
  }
  # points without a CRS are read in the map's coordinates; so are any
  # points on a matrix map, which has no CRS to compare with
  expect_identical(exposure_roses(z0, as_points(site_frame, "terra", crs = ""), n_dir = 4)$factor,
                   plain$factor)
  z0_matrix <- terra::as.matrix(z0, wide = TRUE)[40:1, ]
  expect_identical(
    exposure_roses(z0_matrix, as_points(site_frame, "terra", crs = "EPSG:4326"), n_dir = 4,
                   x0 = 500025, y0 = 6000025, dx = 50)$factor,
    plain$factor)
})

test_that("points in another coordinate system are refused with the call that projects them", {
  z0 <- rose_map()
  calls <- list(
    terra = "targets <- terra::project(targets, terra::crs(roughness))",
    sf = "targets <- sf::st_transform(targets, terra::crs(roughness))")
  for (kind in kinds) {
    lonlat <- as_points(site_frame, kind)
    lonlat <- if (kind == "terra") terra::project(lonlat, "EPSG:4326") else sf::st_transform(lonlat, 4326)
    e <- expect_refusal(exposure_roses(z0, lonlat, n_dir = 4),
                        "`targets` are in WGS 84 \\(EPSG:4326\\), but `roughness` is in WGS 84 / UTM zone 33N",
                        arg = "targets", class = "pelmarok_error_crs")
    expect_match(flat_message(e), calls[[kind]], fixed = TRUE)
    # and the projection it names does the job
    moved <- if (kind == "terra") terra::project(lonlat, terra::crs(z0)) else
      sf::st_transform(lonlat, terra::crs(z0))
    expect_equal(exposure_roses(z0, moved, n_dir = 4)$factor,
                 exposure_roses(z0, site_frame, n_dir = 4)$factor, tolerance = 1e-6)
  }
  # the same system in other words (PROJ text against the raster's WKT) is the same
  same <- as_points(site_frame, "terra", crs = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs")
  expect_identical(exposure_roses(z0, same, n_dir = 4)$factor,
                   exposure_roses(z0, site_frame, n_dir = 4)$factor)
})

test_that("points that are not one point per site, or whose attributes clash, are refused", {
  z0 <- rose_map()
  points <- as_points(site_frame, "terra")
  expect_refusal(exposure_roses(z0, terra::buffer(points, 10)), "has polygons; sites are points",
                 arg = "targets")
  two_in_one <- terra::vect(rbind(c(1, 501100, 6001000, 0, 0), c(1, 501200, 6001000, 0, 0)),
                            type = "points", crs = utm)
  expect_refusal(exposure_roses(z0, two_in_one), "2 points in 1 features", arg = "targets")
  points$factor <- 1
  expect_refusal(exposure_roses(z0, points), "attribute `factor`, which the result has",
                 arg = "targets")
  if ("sf" %in% kinds) {
    lines <- sf::st_sf(id = 1, geometry = sf::st_sfc(sf::st_linestring(rbind(c(501100, 6001000),
                                                                           c(501200, 6001000))),
                                                   crs = 32633))
    expect_refusal(exposure_roses(z0, lines), "has LINESTRING geometries", arg = "targets")
  }
})

test_that("wind_basis() and modal_flow(targets =) take points and return their attributes", {
  xy <- expand.grid(x = 1:32, y = 1:32)
  hill <- matrix(20 * exp(-((xy$x - 16.5)^2 + (xy$y - 16.5)^2) / 30), 32, 32)
  terrain <- terra::rast(hill[32:1, ], extent = terra::ext(0, 320, 0, 320), crs = utm)
  sites <- data.frame(site = c("crest", "foot"), x = c(165, 100), y = c(165, 165),
                      owner = c("A", "B"))
  setup <- modal_setup()
  plain <- wind_basis(terrain, sites, setup)
  expect_identical(plain$site_attributes, sites[c("site", "owner")])
  for (kind in kinds) {
    basis <- wind_basis(terrain, as_points(sites, kind), setup)
    expect_identical(basis, plain, label = kind)
  }
  expect_null(wind_basis(terrain, as.matrix(sites[c("x", "y")]), setup)$site_attributes)
  expect_output(print(basis), "E_W owner\\n *crest .* A\\n")
  expect_refusal(wind_basis(terrain, terra::project(as_points(sites, "terra"), "EPSG:3035"), setup),
                 "terra::project\\(sites, terra::crs\\(terrain\\)\\)", arg = "sites")

  targets <- transform(sites, height = c(10, 20))
  flow <- modal_flow(terrain, setup, direction = 270, targets = targets)
  points <- as_points(targets, "terra")
  from_points <- modal_flow(terrain, setup, direction = 270, targets = points)
  expect_identical(names(flow$wind), c("x", "y", "height", "u", "v", "w", "speed", "site", "owner"))
  expect_identical(flow$wind[c("site", "owner")], sites[c("site", "owner")])
  expect_identical(from_points$wind, flow$wind)
  expect_identical(modal_flow(terrain, setup, direction = 270,
                              targets = transform(targets, speed = 7))$wind, flow$wind)
  expect_refusal(modal_flow(terrain, setup, targets = points[, c("site", "owner")]),
                 "has no attribute `height` \\(its attributes are `site`, `owner`\\)",
                 arg = "targets")
  expect_refusal(modal_flow(terrain, setup, targets = terra::project(points, "EPSG:3035")),
                 "terra::project\\(targets, terra::crs\\(terrain\\)\\)", arg = "targets")
})

test_that("one site is taken as a single point too", {
  z0 <- rose_map()
  points <- as_points(site_frame, "terra")
  expect_identical(exposure_rose(z0, points[2], n_dir = 4)$factor,
                   exposure_rose(z0, c(501500, 6001000), n_dir = 4)$factor)
  expect_refusal(exposure_rose(z0, points), "has 2 points; it takes one", arg = "target")
  expect_refusal(exposure_rose(z0, terra::project(points[1], "EPSG:4326")),
                 "terra::project\\(target, terra::crs\\(roughness\\)\\)", arg = "target")

  hill <- matrix(20 * exp(-((row(diag(16)) - 8.5)^2 + (col(diag(16)) - 8.5)^2) / 10), 16, 16)
  terrain <- terra::rast(hill[16:1, ], extent = terra::ext(0, 160, 0, 160), crs = utm)
  setup <- modal_setup()
  site <- terra::vect(cbind(85, 70), crs = utm)
  expect_identical(modal_flow(terrain, setup, site = site)$wind,
                   modal_flow(terrain, setup, site = c(85, 70))$wind)
  expect_refusal(modal_flow(terrain, setup, site = terra::project(site, "EPSG:3035")),
                 "terra::project\\(site, terra::crs\\(terrain\\)\\)", arg = "site")
})
