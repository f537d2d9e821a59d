# exposure_rose(): the user-facing rose over the native routine.

rose_map <- function() {
  set.seed(5)
  matrix(exp(runif(30 * 25, log(0.005), log(1.5))), 30, 25)
}

test_that("exposure_rose() returns the routine's values in a classed data frame", {
  z0 <- rose_map()
  rose <- exposure_rose(z0, target = c(x = 610, y = 480), n_dir = 16, x0 = 10, y0 = -5,
                        dx = 40, dy = 30, z0_ref = 0.1, height = 20, blend_height = 80,
                        max_fetch = 700)
  native <- rose_call(z0, 10, -5, 40, 30, 610, 480, 0.1, 20, 80, 700, 16L)
  expect_s3_class(rose, c("exposure_rose", "data.frame"), exact = TRUE)
  expect_named(rose, c("direction", "factor", "tail_weight"))
  expect_identical(as.list(unclass(rose))[1:3], native)
  expect_identical(attr(rose, "target"), c(x = 610, y = 480))
  # a target named the other way round is read by name
  flipped <- exposure_rose(z0, target = c(y = 480, x = 610), n_dir = 16, x0 = 10, y0 = -5,
                           dx = 40, dy = 30, z0_ref = 0.1, height = 20, blend_height = 80,
                           max_fetch = 700)
  expect_identical(flipped, rose)
  out <- capture.output(print(rose))
  expect_match(out[1], "Exposure rose at (610, 480): 16 directions", fixed = TRUE)
  expect_match(out[2], "direction +factor +tail_weight")
  expect_length(out, 19)
  # the memory length comes from the site's own cell: x 610 is in column 16
  # (40 m cells from x0 = 10), y 480 in row 17 (30 m cells from y0 = -5)
  z1 <- z0[17, 16]
  expect_equal(attr(rose, "memory_length"), z1 * (20 / (0.75 * z1))^1.25)
  expect_match(out[19], "^Memory length [0-9.]+ m$")
})

test_that("print() says when the memory is shorter than a cell", {
  grass <- matrix(0.03, 10, 10)
  short <- capture.output(print(exposure_rose(grass, c(500, 500), dx = 100, n_dir = 4)))
  expect_match(short[length(short)], "Memory length 61.2 m: shorter than a cell (100 m)",
               fixed = TRUE)
  long <- capture.output(print(exposure_rose(grass, c(50, 50), dx = 10, n_dir = 4)))
  expect_match(long[length(long)], "^Memory length 61.2 m$")
})

test_that("the default origin puts the map's south-west corner at (0, 0), dy defaults to dx", {
  z0 <- rose_map()
  expect_identical(
    exposure_rose(z0, dx = 1, target = c(12.5, 3), directions = c(10, 200)),
    exposure_rose(z0, target = c(12.5, 3), directions = c(10, 200), x0 = 0.5, y0 = 0.5, dx = 1, dy = 1)
  )
  expect_identical(
    exposure_rose(z0, target = c(12.5, 3), n_dir = 4, dx = 2),
    exposure_rose(z0, target = c(12.5, 3), n_dir = 4, x0 = 1, y0 = 1, dx = 2, dy = 2)
  )
})

test_that("the boundary is one argument, by name or in order", {
  z0 <- rose_map()
  native <- rose_call(z0, 0.5, 0.5, 1, 1, 20, 10, 0.03, 10, 60, 300, 6L,
                      use_boundary = TRUE, z0_off_map = 0.2, boundary_x = 22.5,
                      z0_beyond_boundary = 0.001)
  named <- exposure_rose(z0, dx = 1, c(20, 10), n_dir = 6, max_fetch = 300,
                         boundary = c(z0_beyond = 0.001, x = 22.5, z0_off_map = 0.2))
  expect_identical(as.list(unclass(named))[1:3], native)
  expect_identical(exposure_rose(z0, dx = 1, c(20, 10), n_dir = 6, max_fetch = 300,
                                 boundary = c(22.5, 0.2, 0.001)), named)
})

test_that("the default directions are the sector starts of wind_speed()", {
  z0 <- matrix(0.03, 20, 20)
  z0[, 11:20] <- 0.8   # rough land in the east
  rose <- exposure_rose(z0, dx = 1, target = c(10, 10), n_dir = 4)
  # unit winds from the north, east, south and west
  u <- cbind(c(0, -1, 0, 1), 0, 0, 0)
  v <- cbind(c(-1, 0, 1, 0), 0, 0, 0)
  expect_identical(wind_speed(u, v, c(1, 0, 0, 0), sector_factors = rose$factor), rose$factor)
  expect_lt(rose$factor[2], rose$factor[4])
})

test_that("bad arguments are reported by name", {
  z0 <- matrix(0.03, 10, 10)
  cases <- list(
    list(list(roughness = 1:10), "`roughness` must be a numeric matrix"),
    list(list(roughness = matrix(0.03, 1, 10)), "`roughness` must have at least 2 rows"),
    list(list(roughness = replace(z0, 23, 10)), "`roughness` .*1 cell does not, the first \\(10\\) at row 3, column 3"),
    list(list(roughness = replace(z0, c(5, 6), c(-1, 0))), "`roughness` .*2 cells do not"),
    list(list(roughness = replace(z0, 5, NA)), "`roughness` has 1 missing \\(NA\\) cell"),
    list(list(target = c(5, NA)), "`target` must be two finite numbers"),
    list(list(target = 5), "`target` must be two finite numbers"),
    list(list(target = c(5, 10.5)), "`target` \\(5, 10.5\\) lies outside the map, which spans x 0 to 10 and y 0 to 10"),
    list(list(n_dir = 0), "`n_dir` must be between 1 and 100000, not 0"),
    list(list(n_dir = 2.5), "`n_dir` must be a single whole number"),
    list(list(directions = c(0, NA)), "`directions` must be a non-empty vector"),
    list(list(directions = numeric(0)), "`directions` must be a non-empty vector"),
    list(list(dx = 0), "`dx` must be a single positive number, the cell size in metres, not 0"),
    list(list(y0 = Inf), "`y0` must be a single finite number"),
    list(list(z0_ref = -1), "`z0_ref` must be positive"),
    list(list(height = 0.01), "`height` \\(0.01 m\\) must be greater than `z0_ref` \\(0.03 m\\)"),
    list(list(height = 60, blend_height = 60), "`height` \\(60 m\\) must be below `blend_height` \\(60 m\\).*Lower `height`"),
    list(list(blend_height = "60"), "`blend_height` must be a single finite number"),
    list(list(max_fetch = 0), "`max_fetch` must be positive"),
    list(list(boundary = c(1, 2)), "`boundary` must be three finite numbers"),
    list(list(boundary = c(x = 1, z0_off = 0.1, z0_beyond = 0.1)), "`boundary` must be named"),
    list(list(boundary = c(x = 1, z0_off_map = 0.1, z0_beyond = 10)), "`boundary` z0_beyond must be from 1e-06 m to below 10 m")
  )
  base <- list(roughness = z0, target = c(5, 5), dx = 1)
  for (case in cases) {
    expect_error(do.call(exposure_rose, modifyList(base, case[[1]])), case[[2]],
                 label = deparse(case[[1]]))
  }
})

test_that("ray failures at the map's edge say what to do", {
  z0 <- matrix(0.03, 10, 10)
  expect_error(exposure_rose(z0, dx = 1, target = c(10, 5), directions = 90),
               "No upwind support at target \\(10, 5\\): .*edge.*`boundary`")
  expect_error(exposure_rose(z0, dx = 1, target = c(10, 5), directions = 0),
               "Ray midpoint outside clipped support at target \\(10, 5\\)")
  # with a boundary the same site works
  expect_s3_class(exposure_rose(z0, dx = 1, target = c(10, 5), directions = c(0, 90),
                                boundary = c(x = 20, z0_off_map = 0.03, z0_beyond = 0.03)),
                  "exposure_rose")
})
