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
  expect_error(site_wind(flat_basis, 1, NA), "`direction` must contain only finite")
  expect_error(site_wind(flat_basis, 1, 0, sector_factors = matrix(1, 3, 4)),
               "`sector_factors` must have one row per site \\(2\\), not 3")
  expect_identical(dim(site_wind(flat_basis, numeric(0), numeric(0))), c(0L, 2L))
})
