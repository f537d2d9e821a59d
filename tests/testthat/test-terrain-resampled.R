# DEMs resampled bilinearly from a coarser grid are told, and natural ones
# are not.

# `z` resampled bilinearly to `factor` times finer cells (cell centres on
# the fine grid, as terra::resample() places them).
bilinear_upsample <- function(z, factor) {
  at <- function(n) pmin(pmax((seq_len(n * factor) - 0.5) / factor + 0.5, 1), n)
  across <- apply(z, 1, function(row) stats::approx(seq_along(row), row, at(ncol(z)))$y)
  t(apply(across, 1, function(col) stats::approx(seq_along(col), col, at(nrow(z)))$y))
}

# The package's warnings raised by `expr`, muffled.
package_warnings <- function(expr) {
  caught <- list()
  withCallingHandlers(expr, pelmarok_warning = function(w) {
    caught[[length(caught) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  caught
}

test_that("a DEM resampled bilinearly from a coarser grid is told once, with what to do", {
  # a corner of volcano (10 m cells) resampled to 2 m
  fine <- bilinear_upsample(volcano[1:30, 1:30], 5)
  for (tile_size in c(Inf, 64)) {
    label <- paste("tile_size =", tile_size)
    caught <- package_warnings(modal_flow(fine, cell_size = 2, direction = c(270, 180),
                                          site = c(150, 150), tile_size = tile_size))
    expect_length(caught, 1)
    expect_s3_class(caught[[1]], "pelmarok_warning_resampled_terrain")
    expect_match(conditionMessage(caught[[1]]),
                 "about 5 times coarser \\(cells of about 10 m\\).*stripes.*\"cubic\"",
                 label = label)
  }
})

test_that("natural and cubic-resampled DEMs are not taken for resampled ones", {
  flat_around <- isolated_hills(160, dx = 10, widths = c(100, 150, 200), slope = 0.05, seed = 2)
  # one small smooth hill on a wide plain: the plain's tails of curvature,
  # however faint, say nothing
  x <- (seq_len(400) - 200.5) * 10
  small_hill <- outer(x, x, function(y, x) 20 * exp(-log(2) * (x^2 + y^2) / 60^2))
  for (z in list(volcano, round(volcano), flat_around, bilinear_upsample(volcano, 2),
                 small_hill)) {
    expect_length(package_warnings(modal_flow(z, cell_size = 10, site = c(100, 100))), 0)
  }
  skip_if_not_installed("terra")
  # terra's elev.tif (cells of 0.0083 degrees, about 600 x 930 m) in metres:
  # near its own resolution, and cubic-resampled to 100 m, it is natural;
  # bilinear to 100 m it is the case to tell
  elev <- terra::rast(system.file("ex/elev.tif", package = "terra"))
  told <- function(res, method) {
    dem <- fill_gaps(terra::project(elev, "EPSG:32631", res = res, method = method))
    z <- terra::as.matrix(dem, wide = TRUE)
    length(package_warnings(pelmarok:::warn_if_resampled(pelmarok:::resampled_evidence(z),
                                                         res))) > 0
  }
  expect_false(told(1000, "bilinear"))
  expect_false(told(100, "cubic"))
  expect_true(told(100, "bilinear"))
})
