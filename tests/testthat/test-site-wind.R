# On flat open ground the site wind is the background wind itself.
flat_basis <- list(u = rbind(c(1, 0, -1, 0), c(2, 0, -2, 0)),
                   v = rbind(c(0, 1, 0, -1), c(0, 2, 0, -2)),
                   sites = c("open", "doubled"))

test_that("site winds follow the background wind through the four unit responses", {
  speed <- c(5, 8, 3, 0)
  direction <- c(270, 135, 10, 45)
  out <- site_wind(flat_basis, speed, direction)
  expect_identical(dim(out), c(4L, 2L))
  expect_identical(colnames(out), c("open", "doubled"))
  expect_equal(out[, "open"], speed, tolerance = 1e-14)
  expect_equal(out[, "doubled"], 2 * speed, tolerance = 1e-14)
})

test_that("sector factors are looked up at the site wind's direction", {
  # four sectors N, E, S, W; the west sector is sheltered at site 1 only
  factors <- rbind(c(1, 1, 1, 0.5), c(1, 1, 1, 1))
  out <- site_wind(flat_basis, speed = c(4, 4), direction = c(270, 90), sector_factors = factors)
  expect_equal(out, cbind(open = c(2, 4), doubled = c(8, 8)), tolerance = 1e-12)
  # a shared vector applies to every site
  shared <- site_wind(flat_basis, speed = 4, direction = 270, sector_factors = c(1, 1, 1, 0.5))
  expect_equal(unname(shared[1, ]), c(2, 4), tolerance = 1e-12)
})

test_that("site_wind checks its arguments by name", {
  expect_error(site_wind(list(u = 1), 1, 1), "`basis` must be a wind basis")
  expect_error(site_wind(flat_basis, -1, 0), "`speed` must not be negative")
  expect_error(site_wind(flat_basis, 1, Inf), "`direction` has an infinite value")
  expect_error(site_wind(flat_basis, 1, 0, sector_factors = matrix(1, 3, 4)),
               "`sector_factors` must have one row per site \\(2\\), not 3")
  expect_identical(dim(site_wind(flat_basis, numeric(0), numeric(0))), c(0L, 2L))
})

test_that("a wind basis from the flow solver reproduces direct solves", {
  xy <- expand.grid(x = 1:24, y = 1:24)
  hill <- matrix(15 * exp(-((xy$x - 12.5)^2 + (xy$y - 12.5)^2) / 20), 24, 24)
  setup <- modal_setup(n_modes = 3)
  sites <- data.frame(site = c("crest", "foot"), x = c(125, 60), y = c(125, 125))
  basis <- wind_basis(hill, sites, setup, cell_size = 10)
  expect_s3_class(basis, "wind_basis")
  expect_identical(basis$sites, c("crest", "foot"))
  # the west and south responses are the negated east and north ones,
  # unless the lee envelope may act, as on this steep hill: then they are
  # solves of their own
  plain <- wind_basis(hill, sites, setup, cell_size = 10, separation = FALSE)
  expect_identical(plain$u[, 3:4], -plain$u[, 1:2])
  expect_length(basis$iterations, 4)
  west <- modal_flow(hill, setup, direction = 90, speed = 1, cell_size = 10,
                     targets = data.frame(x = sites$x, y = sites$y, height = 10))$wind
  expect_identical(basis$u[, 3], west$u)
  # exactly along its winds; between them the surface layer's lead of the
  # crest, which turns with the wind, makes the combination an
  # interpolation between directions, within 1 % here
  for (direction in c(270, 225, 30)) {
    direct <- modal_flow(hill, setup, direction = direction, speed = 6, cell_size = 10,
                         targets = data.frame(x = sites$x, y = sites$y, height = 10))
    expect_equal(unname(site_wind(basis, 6, direction)[1, ]), direct$wind$speed,
                 tolerance = if (direction == 270) 1e-6 else 0.01,
                 label = paste("direction", direction))
  }
  # over the crest the wind speeds up
  expect_gt(site_wind(basis, 6, 270)[1, "crest"], 6)
})

test_that("the example area is oriented south-first", {
  area <- maunga_whau()
  expect_identical(dim(area$terrain), c(61L, 87L))
  expect_identical(area$terrain[1, ], as.double(datasets::volcano[, 1]))
  expect_setequal(unique(as.vector(area$land_cover)), c("grass", "forest", "lake"))
  expect_true(all(area$roughness > 0))
})
