test_that("wind_speed picks the mode from what is given", {
  u <- rbind(c(3, 0, 0, 0), c(0, -1, 0, 0))
  v <- rbind(c(4, 0, 0, 0), c(0, 0, 0, 0))
  w <- c(1, 1, 1, 1)
  direct <- function(t, s, mode) .Call(`_pelmarok_wind_apply_native`, u, v, w, t, s, mode)
  tr <- matrix(c(2, 0, 1, 1), 2)  # rows (2, 1) and (0, 1)
  expect_identical(wind_speed(u, v, w), direct(c(1, 0, 0, 1), 1, 0L))
  expect_identical(wind_speed(u, v, w, transfer = tr), direct(c(2, 1, 0, 1), 1, 1L))
  expect_identical(wind_speed(u, v, w, transfer = tr, sector_factors = c(1, 2)),
                   direct(c(2, 1, 0, 1), c(1, 2), 2L))
  expect_identical(wind_speed(u, v, w, sector_factors = c(1, 2)), direct(c(1, 0, 0, 1), c(1, 2), 3L))
  # a plain vector of four numbers is read row by row
  expect_identical(wind_speed(u, v, w, transfer = c(2, 1, 0, 1)), direct(c(2, 1, 0, 1), 1, 1L))
})

test_that("wind_speed names the offending argument", {
  u <- matrix(0, 2, 4)
  expect_error(wind_speed(u[, 1:3], u, 1:4), "`u_basis` must have 4 columns")
  expect_error(wind_speed(u, u[1, , drop = FALSE], 1:4), "`v_basis` must have as many rows")
  expect_error(wind_speed(u, u, c(1, NA, 1, 1)), "`weights` must contain only finite")
  expect_error(wind_speed(u, u, 1:4, transfer = diag(3)), "`transfer` must have length 4")
  expect_error(wind_speed(u, u, 1:4, sector_factors = c(1, -1)), "`sector_factors` must be")
  expect_error(wind_speed(u, u, 1:4, sector_factors = numeric(0)), "`sector_factors` must be")
})
