# Factors and tail weights of the rose routine under direct .Call, against
# closed forms of the log-law profile and the exponential memory.

profile_ratio <- function(z0, height = 10, blend_height = 60) {
  log(height / z0) / log(blend_height / z0)
}
memory_length <- function(z0, height = 10) z0 * (height / (0.75 * z0))^1.25

# Length of the ray from (tx, ty) at `angle` degrees, cut at the map edges.
cut_length <- function(angle, tx, ty, x_min, x_max, y_min, y_max, max_fetch) {
  s <- sin(pi * angle / 180)
  c <- cos(pi * angle / 180)
  lengths <- c(max_fetch,
               if (s > 1e-14) (x_max - tx) / s, if (s < -1e-14) (x_min - tx) / s,
               if (c > 1e-14) (y_max - ty) / c, if (c < -1e-14) (y_min - ty) / c)
  min(lengths)
}

test_that("the worked 20 x 20 case gives factor 1 and tail weight 0.19525", {
  rose <- rose_call()
  expect_named(rose, c("direction", "factor", "tail_weight"))
  expect_identical(rose$direction, c(0, 90, 180, 270))
  expect_equal(rose$factor, rep(1, 4), tolerance = 1e-14)
  expect_equal(rose$tail_weight, rep(exp(-100 / memory_length(0.03)), 4), tolerance = 1e-14)
  expect_equal(rose$tail_weight, rep(0.19525, 4), tolerance = 1e-4)
})

test_that("uniform maps give profile_ratio(Z) / reference_ratio and exp(-L / M)", {
  set.seed(3)
  for (z in c(0.001, 0.03, 0.4, 2)) {
    tx <- runif(1, 20, 180)
    ty <- runif(1, 20, 180)
    directions <- c(0, 90, runif(4, 0, 360))
    rose <- rose_call(roughness = matrix(z, 20, 20), target_x = tx, target_y = ty,
                      z0_ref = 0.05, directions = directions, max_fetch = 150)
    expected_tail <- vapply(directions, function(d) {
      L <- min(vapply(d + c(-2.5, 0, 2.5), cut_length, numeric(1), tx = tx, ty = ty,
                      x_min = 0, x_max = 200, y_min = 0, y_max = 200, max_fetch = 150))
      exp(-L / memory_length(z))
    }, numeric(1))
    expect_equal(rose$factor, rep(profile_ratio(z) / profile_ratio(0.05), 6), tolerance = 1e-13)
    expect_equal(rose$tail_weight, expected_tail, tolerance = 1e-13)
  }
})

test_that("height equal to blend_height gives factor 1 on any map", {
  set.seed(4)
  rough <- matrix(exp(runif(400, log(1e-3), log(5))), 20, 20)
  rose <- rose_call(roughness = rough, height = 30, blend_height = 30, target_x = 71,
                    target_y = 133, n_dir = 12L)
  expect_equal(rose$factor, rep(1, 12), tolerance = 1e-13)
})

test_that("rougher upwind land gives a smaller factor", {
  # west half smooth, east half rough; the direction names where the wind comes from
  rough <- cbind(matrix(0.005, 20, 10), matrix(0.8, 20, 10))
  rose <- rose_call(roughness = rough, target_x = 100, target_y = 100, n_dir = 4L)
  from <- setNames(rose$factor, c("N", "E", "S", "W"))
  expect_lt(from[["E"]], from[["N"]])
  expect_lt(from[["N"]], from[["W"]])
  expect_lt(from[["E"]], 1)
  expect_gt(from[["W"]], 1)
  # the target sits on the edge between the halves: north and south rays
  # run along it and take the side each sub-ray enters
  expect_equal(from[["N"]], from[["S"]], tolerance = 1e-14)
})

test_that("a target on a cell edge takes the roughness of the cell each sub-ray enters", {
  # two columns (x 0-10, 10-20), tall rows; the target is on the line x = 10
  zl <- 0.01
  zr <- 0.5
  rough <- matrix(rep(c(zl, zr), each = 3), 3, 2)
  call <- function(direction) {
    rose_call(roughness = rough, x0 = 5, y0 = 50, dx = 10, dy = 100, target_x = 10,
              target_y = 150, directions = direction, max_fetch = 1000)
  }
  # across the columns: every sub-ray stays in the cell it enters
  east <- call(90)
  expect_equal(east$factor, profile_ratio(zr) / profile_ratio(0.03), tolerance = 1e-14)
  expect_equal(east$tail_weight, exp(-10 / memory_length(zr)), tolerance = 1e-14)
  expect_equal(call(270)$factor, profile_ratio(zl) / profile_ratio(0.03), tolerance = 1e-14)
  # along the edge: the west sub-ray enters the left cell, the central one
  # runs on the edge (the cell lookup puts it in the right cell), the east
  # one enters the right cell
  north <- call(0)
  expected <- (profile_ratio(zl) * profile_ratio(zr)^2)^(1 / 3) / profile_ratio(0.03)
  expect_equal(north$factor, expected, tolerance = 1e-13)
  # the largest tail is the west sub-ray's: the smoother cell remembers longer
  expect_equal(north$tail_weight, exp(-150 / cos(pi * 2.5 / 180) / memory_length(zl)),
               tolerance = 1e-14)
})

test_that("targets on the map's edges: rays out fail, rays along the high edge find no cell", {
  expect_identical(native_message(rose_call(target_x = 200, directions = 90)), "No upwind support")
  expect_identical(native_message(rose_call(target_y = 0, directions = 180)), "No upwind support")
  # x0 = 0.5, dx = 1: (x_max - x_min) / dx is exactly n_cols, so x = x_max
  # is off the map for the cell lookup and the central ray north has no cell
  grid_call <- function(...) {
    rose_call(roughness = matrix(0.03, 10, 10), x0 = 0.5, y0 = 0.5, dx = 1, dy = 1,
              max_fetch = 5, ...)
  }
  expect_identical(native_message(grid_call(target_x = 10, target_y = 5, directions = 0)),
                   "Ray midpoint outside clipped support")
  expect_identical(native_message(grid_call(target_x = 5, target_y = 10, directions = 270)),
                   "Ray midpoint outside clipped support")
  # on the high edge, rays into the map work
  expect_equal(grid_call(target_x = 10, target_y = 5, directions = 225)$factor, 1, tolerance = 1e-14)
})

test_that("with the boundary on, rays run past the map and cross the boundary line", {
  z_map <- 0.03
  z_off <- 0.3
  z_beyond <- 1
  call <- function(direction, boundary_x, ...) {
    rose_call(roughness = matrix(z_map, 10, 10), x0 = 5, y0 = 5, dx = 10, dy = 10,
              target_x = 50, target_y = 50, directions = direction, max_fetch = 1000,
              use_boundary = TRUE, z0_off_map = z_off, boundary_x = boundary_x,
              z0_beyond_boundary = z_beyond, ...)
  }
  M <- memory_length(z_map)
  # S of a ray meeting roughness z[k] from distance d[k] on (d[1] = 0)
  layered <- function(d, z) {
    w <- exp(-d / M)
    sum((w - c(w[-1], 0)) * profile_ratio(z))
  }
  along <- function(angle, x_distances, z) layered(x_distances / abs(sin(pi * angle / 180)), z)
  # east: map to x = 100, off the map to the line at x = 150, beyond it after
  east <- call(90, boundary_x = 150)
  S <- vapply(90 + c(-2.5, 0, 2.5), along, numeric(1), x_distances = c(0, 50, 100),
              z = c(z_map, z_off, z_beyond))
  expect_equal(east$factor, exp(mean(log(S))) / profile_ratio(0.03), tolerance = 1e-13)
  expect_equal(east$tail_weight, exp(-1000 / M), tolerance = 1e-14)
  # west: map to x = 0, then off the map on the near side of the line
  S <- vapply(270 + c(-2.5, 0, 2.5), along, numeric(1), x_distances = c(0, 50),
              z = c(z_map, z_off))
  expect_equal(call(270, boundary_x = 150)$factor, exp(mean(log(S))) / profile_ratio(0.03),
               tolerance = 1e-13)
  # a line inside the map overrides the map beyond it; a ray along it
  # (s = 0) gets no boundary breakpoint
  S <- vapply(90 + c(-2.5, 0, 2.5), along, numeric(1), x_distances = c(0, 20),
              z = c(z_map, z_beyond))
  expect_equal(call(90, boundary_x = 70)$factor, exp(mean(log(S))) / profile_ratio(0.03),
               tolerance = 1e-13)
  north <- call(0, boundary_x = 50)
  # the west sub-ray and the central one (on the line, so on its near
  # side) cross the map, then off-map land; the east sub-ray is beyond the
  # line all along
  S <- c(layered(c(0, 50) / cos(pi * 2.5 / 180), c(z_map, z_off)),
         layered(c(0, 50), c(z_map, z_off)),
         profile_ratio(z_beyond))
  expect_equal(north$factor, exp(mean(log(S))) / profile_ratio(0.03), tolerance = 1e-13)
  expect_equal(north$tail_weight, exp(-1000 / M), tolerance = 1e-14)
})

test_that("the tail weight underflows to exactly 0 for rays far longer than the memory", {
  rose <- rose_call(use_boundary = TRUE, z0_off_map = 0.03, boundary_x = 1e9,
                    z0_beyond_boundary = 0.03, max_fetch = 1e5)
  expect_identical(rose$tail_weight, rep(0, 4))
  expect_equal(rose$factor, rep(1, 4), tolerance = 1e-14)
})

test_that("directions are used as given and default to equal steps from 0", {
  expect_identical(rose_call(n_dir = 8L)$direction, (0:7) * 45)
  rose <- rose_call(directions = c(370, -45))
  expect_identical(rose$direction, c(370, -45))
  expect_equal(rose$factor, rose_call(directions = c(10, 315))$factor, tolerance = 1e-14)
})
