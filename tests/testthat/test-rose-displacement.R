# Displacement height: heights are above the ground and the log profile of
# a site starts at its own d, ln((z - d) / z0). Checked against that
# profile written out by hand, never against earlier output.

# ln((z - d) / z0) / ln((zb - d) / z0) over the land, relative to the flat
# reference ln(z / z0_ref) / ln(zb / z0_ref)
canopy_factor <- function(z0, d, height, blend_height, z0_ref = 0.03) {
  (log((height - d) / z0) / log((blend_height - d) / z0)) /
    (log(height / z0_ref) / log(blend_height / z0_ref))
}

# a 2 km square of 50 m cells: grass, with a 20 m forest (z0 = 2 m,
# d = 13 m) over its western 500 m
forest_fixture <- function() {
  z0 <- matrix(0.03, 40, 40)
  z0[, 1:10] <- 2
  list(z0 = z0, d = ifelse(z0 == 2, 13, 0))
}

test_that("no displacement leaves every rose as it was, to the bit", {
  f <- forest_fixture()
  sites <- data.frame(x = c(300, 1500), y = c(1000, 700))
  zeros <- list(NULL, 0, 0 * f$z0)
  rose <- exposure_rose(f$z0, c(1500, 700), dx = 50, n_dir = 8)
  roses <- exposure_roses(f$z0, sites, dx = 50, n_dir = 8)
  map <- exposure_map(f$z0, dx = 50, n_dir = 4, max_fetch = 300, tail_weight = TRUE)
  for (d in zeros) {
    expect_identical(exposure_rose(f$z0, c(1500, 700), dx = 50, n_dir = 8, displacement = d), rose)
    expect_identical(exposure_roses(f$z0, sites, dx = 50, n_dir = 8, displacement = d), roses)
    expect_identical(exposure_map(f$z0, dx = 50, n_dir = 4, max_fetch = 300, tail_weight = TRUE,
                                  displacement = d), map)
  }
  # the two layers of landcover_roughness() with d = 0 everywhere
  expect_identical(exposure_roses(list(z0 = f$z0, d = 0 * f$z0), sites, dx = 50, n_dir = 8), roses)
})

test_that("a uniform canopy gives the log profile over its zero plane", {
  cases <- list(
    list(z0 = 0.5, d = 5, height = 12, blend_height = 60),
    list(z0 = 2, d = 13, height = 40, blend_height = NULL),   # default 120 m
    list(z0 = 1, d = 20, height = 100, blend_height = 300),
    list(z0 = 0.1, d = 0.5, height = 2, blend_height = 60)
  )
  for (case in cases) {
    z0 <- matrix(case$z0, 20, 20)
    hb <- if (is.null(case$blend_height)) max(60, 3 * case$height) else case$blend_height
    # d as a number and as a map, on a matrix and as the z0/d pair
    for (d in list(case$d, matrix(case$d, 20, 20))) {
      rose <- exposure_rose(z0, c(500, 480), dx = 50, n_dir = 4, height = case$height,
                            blend_height = case$blend_height, displacement = d)
      expect_equal(rose$factor, rep(canopy_factor(case$z0, case$d, case$height, hb), 4),
                   tolerance = 1e-13, label = deparse(case))
      h <- case$height - case$d
      expect_equal(attr(rose, "memory_length"), case$z0 * (h / (0.75 * case$z0))^1.25,
                   tolerance = 1e-14)
      expect_identical(attr(rose, "displacement"), case$d)
    }
  }
})

test_that("a mast in a forest is refused within the canopy and computed above it", {
  f <- forest_fixture()
  expect_error(exposure_rose(f, c(300, 1000), dx = 50, n_dir = 4),
               "`height` \\(10 m\\) must exceed .* d \\+ z0.* 13 m \\+ 2 m = 15 m .*Raise `height` above 15 m")
  expect_error(exposure_rose(f$z0, c(300, 1000), dx = 50, height = 15, displacement = 13),
               "must exceed .* = 15 m")
  # above the canopy: the forest runs 200 m east of the mast and 300 m west
  # of it to the map's edge, then grass. Wind from the east crosses less
  # forest than the others, so it is the windiest; north and south see
  # forest along the whole ray and give the uniform canopy's factor.
  rose <- exposure_rose(f, c(300, 1000), dx = 50, n_dir = 4, height = 40, max_fetch = 2000)
  uniform <- canopy_factor(2, 13, 40, 120)
  expect_equal(rose$factor[c(1, 3)], rep(uniform, 2), tolerance = 1e-13)
  expect_gt(rose$factor[2], uniform)
  # a grass mast east of the forest: d = 0 there, so the forest's d has no
  # say; only its roughness, met by winds from the west
  grass <- exposure_rose(f, c(700, 1000), dx = 50, n_dir = 4, height = 40, max_fetch = 2000)
  expect_identical(grass, exposure_rose(f$z0, c(700, 1000), dx = 50, n_dir = 4, height = 40,
                                        max_fetch = 2000))
  expect_lt(grass$factor[4], grass$factor[2])
})

test_that("roses of many sites and maps use each site's own displacement", {
  f <- forest_fixture()
  sites <- data.frame(site = c("forest", "grass"), x = c(275, 1525), y = c(975, 725))
  roses <- exposure_roses(f, sites, dx = 50, n_dir = 8, height = 40)
  expect_identical(unique(roses$displacement), c(13, 0))
  for (i in 1:2) {
    one <- exposure_rose(f, c(sites$x[i], sites$y[i]), dx = 50, n_dir = 8, height = 40)
    expect_identical(roses$factor[roses$site == sites$site[i]], one$factor)
    expect_identical(roses$memory_length[roses$site == sites$site[i]][1],
                     attr(one, "memory_length"))
  }
  map <- exposure_map(f, dx = 50, n_dir = 8, height = 40)
  expect_identical(unname(map[20, 6, ]), roses$factor[roses$site == "forest"])
  expect_identical(unname(map[15, 31, ]), roses$factor[roses$site == "grass"])
})

test_that("the two layers of landcover_roughness() pass straight in", {
  skip_if_not_installed("terra")
  cover <- matrix(30, 20, 20)       # WorldCover grassland
  cover[, 1:6] <- 10                # tree cover
  surface <- landcover_roughness(cover)
  layers <- terra::rast(list(
    z0 = terra::rast(surface$z0[20:1, ], extent = terra::ext(0, 1000, 0, 1000), crs = "EPSG:32633"),
    d = terra::rast(surface$d[20:1, ], extent = terra::ext(0, 1000, 0, 1000), crs = "EPSG:32633")))
  height <- max(surface$d + surface$z0) + 20
  from_raster <- exposure_rose(layers, c(125, 525), n_dir = 4, height = height)
  from_list <- exposure_rose(surface, c(125, 525), dx = 50, n_dir = 4, height = height)
  by_hand <- exposure_rose(surface$z0, c(125, 525), dx = 50, n_dir = 4, height = height,
                           displacement = surface$d[11, 3])
  expect_identical(from_raster$factor, by_hand$factor)
  expect_identical(from_list$factor, by_hand$factor)
  expect_gt(attr(by_hand, "displacement"), 0)
})

test_that("displacement inputs that cannot be used are refused", {
  f <- forest_fixture()
  cases <- list(
    list(list(displacement = -1), "`displacement` must be a number of metres, at least 0"),
    list(list(displacement = NA_real_), "`displacement` must be a number of metres"),
    list(list(displacement = matrix(0, 3, 3)), "`displacement` must be a numeric matrix of the roughness map's shape, 40 x 40"),
    list(list(displacement = replace(f$d, 7, NA)), "`displacement` must hold heights of at least 0 m; 1 cell does not"),
    list(list(roughness = f, displacement = 1), "`displacement` is given, but `roughness` already carries"),
    list(list(roughness = list(z0 = f$z0, h = f$d)), "`roughness` is a list, but not of two matrices named z0 and d"),
    # the site clears its own canopy, but height - d is not above the
    # forest's roughness upwind
    list(list(target = c(1500, 1000), height = 9, displacement = 7),
         "`height` \\(9 m\\) less the displacement height 7 m .* leaves 2 m, not above the largest roughness length the rose compares \\(2 m")
  )
  base <- list(roughness = f$z0, target = c(300, 1000), dx = 50, n_dir = 4, height = 40)
  for (case in cases) {
    expect_error(do.call(exposure_rose, modifyList(base, case[[1]])), case[[2]],
                 class = "pelmarok_error_argument", label = deparse(case[[1]]))
  }
})

test_that("wind maps in bands cut a displacement map with the roughness", {
  z0 <- matrix(0.05, 60, 50)
  z0[, 1:20] <- 1.5
  grid <- list(x0 = 12.5, y0 = 12.5, dx = 25, dy = 25, dims = c(60L, 50L))
  rose <- list(n_dir = 8, max_fetch = 200, displacement = ifelse(z0 > 1, 12, 0))
  whole <- pelmarok:::map_factors(z0, grid, 80, rose)
  band <- pelmarok:::band_map_factors(z0, grid, c(21L, 40L), 80, rose)
  expect_identical(band, whole[as.vector(outer(21:40, (0:49) * 60, "+")), ])
})
