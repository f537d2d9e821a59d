# Wind maps at hub heights: the blending height is wind_map()'s own
# argument, and by default lies above any height a map takes.

test_that("a 100 m map with roughness scales the flow by the log profile", {
  xy <- expand.grid(x = 1:16, y = 1:16)
  hill <- matrix(20 * exp(-((xy$x - 8.5)^2 + (xy$y - 8.5)^2) / 12), 16, 16)
  speed <- c(6, 9, 4)
  direction <- c(270, 10, 135)
  plain <- wind_map(hill, speed, direction, height = 100, cell_size = 25)
  # a uniform land cover rougher than the flow's reference (0.03 m): every
  # cell's factor is the log-law ratio at 100 m against the default
  # blending height of 300 m, in every direction
  z0 <- matrix(0.4, 16, 16)
  by_hand <- (log(100 / 0.4) / log(300 / 0.4)) / (log(100 / 0.03) / log(300 / 0.03))
  rough <- wind_map(hill, speed, direction, roughness = z0, height = 100, cell_size = 25,
                    rose = list(n_dir = 8, max_fetch = 200))
  expect_equal(as.vector(rough), as.vector(plain) * by_hand, tolerance = 1e-12)
  # the same blending height given at the top level or inside `rose`
  expect_identical(wind_map(hill, speed, direction, roughness = z0, height = 100,
                            blend_height = 300, cell_size = 25,
                            rose = list(n_dir = 8, max_fetch = 200)), rough)
  expect_identical(wind_map(hill, speed, direction, roughness = z0, height = 100, cell_size = 25,
                            rose = list(n_dir = 8, max_fetch = 200, blend_height = 300)), rough)
  # a forest canopy (d = 10 m) on the land cover: the log profile over its
  # zero plane
  canopy <- wind_map(hill, speed, direction, roughness = list(z0 = z0, d = z0 * 25),
                     height = 100, cell_size = 25, rose = list(n_dir = 8, max_fetch = 200))
  shifted <- (log(90 / 0.4) / log(290 / 0.4)) / (log(100 / 0.03) / log(300 / 0.03))
  expect_equal(as.vector(canopy), as.vector(plain) * shifted, tolerance = 1e-12)
})

test_that("the default blending height stays above every height from 10 to 200 m", {
  z0 <- matrix(0.03, 20, 20)
  z0[, 1:10] <- 1
  for (height in c(10, 20, 80, 150, 200)) {
    map <- exposure_map(z0, dx = 50, n_dir = 4, max_fetch = 400, height = height)
    expect_true(all(is.finite(map) & map > 0), label = paste(height, "m"))
  }
  # up to 20 m the default is the 60 m it always was
  expect_identical(exposure_roses(z0, rbind(c(700, 500)), dx = 50, height = 20),
                   exposure_roses(z0, rbind(c(700, 500)), dx = 50, height = 20, blend_height = 60))
})

test_that("wind_map() refuses a blending height given twice or without roughness", {
  hill <- matrix(0, 8, 8)
  z0 <- matrix(0.1, 8, 8)
  expect_error(wind_map(hill, 5, 270, roughness = z0, height = 100, blend_height = 300,
                        cell_size = 25, rose = list(blend_height = 200)),
               "`blend_height` is given both as an argument and in `rose`",
               class = "pelmarok_error_argument")
  expect_error(wind_map(hill, 5, 270, blend_height = 300, cell_size = 25),
               "`blend_height` is given without `roughness`", class = "pelmarok_error_argument")
  expect_error(wind_map(hill, 5, 270, roughness = z0, height = 100, blend_height = 90,
                        cell_size = 25),
               "`height` \\(100 m\\) must be below `blend_height` \\(90 m\\)")
})
