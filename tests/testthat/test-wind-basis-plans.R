# A raster's pointer does not survive a trip to another process; what a
# worker gets must be plain values, so every plan gives the same basis.

test_that("wind_basis() on a raster is the same under sequential, multisession and multicore", {
  skip_if_not_installed("terra")
  skip_if_not_installed("future.apply")
  hill <- matrix(20 * exp(-((row(diag(12)) - 6.5)^2 + (col(diag(12)) - 6)^2) / 8), 12, 12)
  r <- terra::rast(nrows = 12, ncols = 12, xmin = 0, xmax = 120, ymin = 0, ymax = 120,
                   crs = "EPSG:32633", vals = as.vector(t(hill[12:1, ])))
  sites <- data.frame(site = c("crest", "foot"), x = c(60, 30), y = c(65, 65))
  setup <- modal_setup(n_modes = 2, min_height = 5, max_height = 40)
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  sequential <- wind_basis(r, sites, setup)
  expect_identical(sequential, wind_basis(hill, sites, setup, cell_size = 10))
  for (plan in c("multisession", "multicore")) {
    future::plan(plan, workers = 2)
    expect_identical(wind_basis(r, sites, setup), sequential, label = plan)
  }
})
