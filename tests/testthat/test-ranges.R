# Finite but extreme inputs are refused by name before they can turn into
# NaN, Inf or a factor computed from a map the routine no longer resolves.

test_that("exposure_rose() refuses values whose products would not stay finite", {
  z0 <- matrix(0.03, 20, 30)
  far <- c(x = 25, z0_off_map = 0.03, z0_beyond = 0.001)
  cases <- list(
    list(list(roughness = replace(z0, 45, 1e-310)), "roughness",
         "1 cell does not, the first \\(1e-310\\) at row 5, column 3 \\(x = 2.5, y = 4.5\\)"),
    list(list(z0_ref = 1e-310), "z0_ref", "is 1e-310 m, below 1e-06 m"),
    list(list(height = 1e308, blend_height = 1.5e308), "height", "above 10000 m"),
    list(list(max_fetch = 1e15, boundary = far), "max_fetch", "more than 1e\\+08 cells"),
    list(list(dx = 1e-310), "dx", "cells of 1e-310 m"),
    list(list(x0 = 1e12), "x0", "beyond 1e\\+09 m"),
    list(list(boundary = replace(far, 2, 1e-310)), "boundary", "z0_off_map must be from 1e-06 m")
  )
  base <- list(roughness = z0, target = c(10, 10), dx = 1)
  for (case in cases) {
    args <- with_args(base, case[[1]])
    if (!is.null(case[[1]]$x0)) args$target <- c(1e12 + 10, 10)
    expect_refusal(do.call(exposure_rose, args), case[[3]], arg = case[[2]],
                   label = deparse(case[[1]]))
  }
})

test_that("a bad roughness cell of a raster is located by its raster row from the north", {
  skip_if_not_installed("terra")
  r <- terra::rast(nrows = 20, ncols = 30, xmin = 0, xmax = 30, ymin = 0, ymax = 20,
                   crs = "EPSG:32633", vals = 0.03)
  r[2, 5] <- -1
  expect_refusal(exposure_rose(r, c(10, 10)),
                 "the first \\(-1\\) at raster row 2 from the north, column 5 \\(x = 4.5, y = 18.5\\)",
                 arg = "roughness")
})

test_that("modal_flow() refuses values whose products would not stay finite", {
  hill <- matrix(20 * exp(-((row(diag(12)) - 6.5)^2 + (col(diag(12)) - 6)^2) / 8), 12, 12)
  setup <- modal_setup(n_modes = 2, min_height = 5, max_height = 40)
  cases <- list(
    list(list(roughness_length = 1e-310), "roughness_length", "is 1e-310 m, outside 1e-06 to 10 m"),
    list(list(cell_size = 1e-310), "cell_size", "is 1e-310 m, outside 0.001 to 1e\\+06 m"),
    list(list(speed = 1e200), "speed", "a speed of 1e\\+200, above 10000"),
    list(list(direction = 1e308), "direction", "an angle of 1e\\+308 degrees"),
    list(list(terrain = hill * 1e150), "terrain", "has a height of [0-9.e+]+ m at row 6, column 6"),
    list(list(terrain = hill * 1e3), "terrain", "rises [0-9.]+ m per metre .* at row"),
    list(list(height = 1e308), "height", "above 10000 m"),
    list(list(targets = data.frame(x = 60, y = 60, height = 1e308)), "targets",
         "heights outside 0 to 10000 m"),
    # a log profile at or below the roughness length would multiply the wind
    list(list(reference_height = 0.01), "reference_height",
         "is 0.01 m: it must be greater than `roughness_length` \\(0.03 m\\)"),
    list(list(height = 0.5, roughness_length = 0.5), "height",
         "is 0.5 m: it must be greater than `roughness_length` \\(0.5 m\\)"),
    list(list(targets = data.frame(x = c(60, 50), y = 60, height = c(10, 0.02))), "targets",
         "height of 0.02 m \\(row 2\\): .*greater than `roughness_length` \\(0.03 m\\)")
  )
  base <- list(terrain = hill, setup = setup, cell_size = 10)
  for (case in cases) {
    expect_refusal(do.call(modal_flow, with_args(base, case[[1]])), case[[3]], arg = case[[2]],
                   label = deparse(case[[1]]))
  }
})

test_that("modal_setup() refuses the modes the solver could not use, and says which", {
  cases <- list(
    list(list(n_modes = 25), "n_modes", "25 modes between 5 and 200 m, too many.*at most 17 modes"),
    list(list(n_modes = 12, min_height = 10, max_height = 20), "n_modes", "at most 7 modes"),
    list(list(scale_heights = c(5, 10, 10 * (1 + 1e-7), 50)), "scale_heights",
         "the closest, 10 and 10.000001 m, differ by only 1e-05%"),
    list(list(max_height = 1e308), "max_height", "scale height of 1e\\+308 m, outside 0.001 to 1e\\+07 m"),
    list(list(scale_heights = c(1e-5, 1)), "scale_heights", "scale height of 1e-05 m"),
    list(list(boundary_weight = 1e300), "boundary_weight", "beyond any use")
  )
  for (case in cases) {
    expect_refusal(do.call(modal_setup, case[[1]]), case[[3]], arg = case[[2]],
                   label = deparse(case[[1]]))
  }
  # the most modes that are still accepted give a solve that converges
  hill <- matrix(20 * exp(-((row(diag(12)) - 6.5)^2 + (col(diag(12)) - 6)^2) / 8), 12, 12)
  flow <- modal_flow(hill, modal_setup(n_modes = 17), cell_size = 10)
  expect_true(all(is.finite(flow$wind)))
})

test_that("a bad cell size is reported as itself, not as the origin derived from it", {
  hill <- matrix(1, 12, 12)
  z0 <- matrix(0.03, 10, 10)
  for (size in list(NA, NA_real_, 0, -1, "a", c(1, 2), Inf)) {
    expect_refusal(modal_flow(hill, cell_size = size), "must be a single positive number, the cell size",
                   arg = "cell_size", label = deparse(size))
    expect_refusal(exposure_rose(z0, c(5, 5), dx = size), "must be a single positive number, the cell size",
                   arg = "dx", label = deparse(size))
  }
  expect_refusal(exposure_rose(z0, c(5, 5), dx = 1, dy = "a"), "cell size in metres", arg = "dy")
})
