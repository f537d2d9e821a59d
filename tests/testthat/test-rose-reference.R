# The native rose against the plain R version that walks every grid line
# and sorts (helper-rose.R): same results to the bit, same errors, on
# random maps, targets (inside cells, on cell edges, on map edges and
# corners) and directions (cardinal ones included), boundary on and off.

random_rose_case <- function() {
  n_rows <- sample(2:12, 1)
  n_cols <- sample(2:12, 1)
  dx <- sample(c(1, 10, 0.1, 1 / 3, runif(1, 0.5, 30)), 1)
  dy <- sample(c(dx, 1, 0.7, runif(1, 0.5, 30)), 1)
  x0 <- sample(c(0.5 * dx, 0, -123.4, runif(1, -1000, 1000)), 1)
  y0 <- sample(c(0.5 * dy, 0, 77.7, runif(1, -1000, 1000)), 1)
  height <- sample(c(10, 60, 80), 1)
  blend_height <- sample(c(60, 10, height), 1)
  limit <- min(height, blend_height)
  x_min <- x0 - 0.5 * dx
  y_min <- y0 - 0.5 * dy
  x_max <- n_cols * dx + x_min
  y_max <- n_rows * dy + y_min
  # a coordinate inside the map, on an inner cell edge, or on a map edge
  place <- function(low, size, count, high) {
    switch(sample(4, 1),
           low + runif(1) * count * size,
           sample(0:count, 1) * size + low,
           low,
           high)
  }
  span <- max(x_max - x_min, y_max - y_min)
  use_boundary <- runif(1) < 0.4
  directions <- switch(sample(3, 1),
                       c(0, 90, 180, 270),
                       sample(c(2.5, 87.5, 92.5, 177.5, 182.5, 267.5, 272.5, 357.5, 45), 3),
                       runif(sample(1:5, 1), -400, 400))
  list(
    roughness = matrix(exp(runif(n_rows * n_cols, log(1e-4), log(0.9 * limit))), n_rows, n_cols),
    x0 = x0, y0 = y0, dx = dx, dy = dy,
    target_x = place(x_min, dx, n_cols, x_max),
    target_y = place(y_min, dy, n_rows, y_max),
    z0_ref = runif(1, 1e-3, 0.5 * limit),
    height = height, blend_height = blend_height,
    max_fetch = sample(c(runif(1, 0.01, 0.5) * min(dx, dy), runif(1, 0.1, 2) * span, 1e6), 1),
    n_dir = 4L, directions = directions,
    use_boundary = use_boundary,
    z0_off_map = if (use_boundary) runif(1, 1e-3, 0.9 * limit) else NA_real_,
    boundary_x = if (use_boundary) {
      sample(c(runif(1, x_min - span, x_max + span), place(x_min, dx, n_cols, x_max)), 1)
    } else NA_real_,
    z0_beyond_boundary = if (use_boundary) runif(1, 1e-3, 0.9 * limit) else NA_real_
  )
}

test_that("the native rose equals the all-lines-and-sort version to the bit", {
  set.seed(20240611)
  n_cases <- 400
  outcomes <- character(n_cases)
  for (k in seq_len(n_cases)) {
    args <- random_rose_case()
    native <- rose_outcome(rose_call, args)
    reference <- rose_outcome(reference_rose, args)
    expect_identical(native, reference, label = sprintf("case %d", k))
    outcomes[k] <- if (is.list(native)) "result" else native
  }
  # the cases reach the successful path and every ray failure
  expect_gt(mean(outcomes == "result"), 0.5)
  expect_true(all(c("No upwind support", "Ray midpoint outside clipped support") %in% outcomes))
})

test_that("maps far from the origin, where grid-line positions round coarsely, agree to the bit", {
  # near 1e13 a double's spacing is about 0.002 and near 1e15 it is 0.125:
  # comparable to or larger than the cells, so computed crossings of
  # neighbouring lines can coincide and first guesses of the crossed lines
  # can be off by several lines
  far_case <- function(n, x0, dx, target_x, target_y, max_fetch, directions) {
    list(roughness = matrix(exp(runif(n * n, log(1e-3), log(2))), n, n),
         x0 = x0, y0 = -x0, dx = dx, dy = dx, target_x = target_x, target_y = target_y,
         max_fetch = max_fetch, directions = directions)
  }
  set.seed(11)
  cases <- list()
  for (k in 1:150) {
    n <- sample(3:9, 1)
    dx <- sample(c(0.01, 0.1, 0.3), 1)
    x0 <- sample(c(1e13, 1e15), 1) + sample(0:7, 1) * 0.125
    cases[[length(cases) + 1]] <- far_case(
      n, x0, dx, x0 + runif(1, -0.5, n - 0.5) * dx, -x0 + runif(1, -0.5, n - 0.5) * dx,
      runif(1, 0.1, 2) * n * dx, runif(3, 0, 360))
  }
  for (args in cases) {
    expect_identical(rose_outcome(rose_call, args), rose_outcome(reference_rose, args))
  }
})

test_that("long rays over large maps agree to the bit, boundary on and off", {
  set.seed(7)
  roughness <- matrix(exp(runif(300 * 250, log(1e-3), log(2))), 300, 250)
  for (use_boundary in c(FALSE, TRUE)) {
    args <- list(roughness = roughness, x0 = 1000.5, y0 = -20, dx = 2.5, dy = 3,
                 target_x = 1000.5 + 2.5 * 111 - 1.25, target_y = 123.456,
                 max_fetch = 2000, directions = c(0, 33.3, 90, 137.5, 180, 222, 270, 301),
                 use_boundary = use_boundary, z0_off_map = 0.2, boundary_x = 1200,
                 z0_beyond_boundary = 0.001)
    expect_identical(do.call(rose_call, args), do.call(reference_rose, args))
  }
})
