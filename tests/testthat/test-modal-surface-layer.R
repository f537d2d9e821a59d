# modal_flow() returns by default the wind a mast would see: the potential
# flow's speed-ups amplified in the surface layer.

profile <- function(z, z0 = 0.03, reference = 10) log1p(z / z0) / log1p(reference / z0)

test_that("flat ground gives the background profile and the flow stays linear in the wind", {
  flat <- matrix(0, 24, 30)
  for (z in c(2, 10, 50)) {
    flow <- modal_flow(flat, direction = 225, speed = 6, height = z, cell_size = 10,
                       field = TRUE)
    wind <- 6 * sqrt(0.5) * profile(z)
    expect_equal(unname(flow$wind[c("u", "v", "w")]), c(wind, wind, 0), tolerance = 1e-14)
    expect_equal(flow$field$u, matrix(wind, 24, 30), tolerance = 1e-14)
    expect_identical(flow$field$w, matrix(0, 24, 30))
  }
  expect_output(print(flow), "as a mast sees it")
  hill <- half_width_hill(24, 30, 10, 20, 60)
  solve <- function(speed) {
    modal_flow(hill, direction = 250, speed = speed, cell_size = 10,
               targets = data.frame(x = c(150, 120, 60), y = c(120, 120, 40), height = c(10, 5, 10)))$wind
  }
  expect_equal(solve(3)[c("u", "v", "w")], 3 * solve(1)[c("u", "v", "w")], tolerance = 1e-12)
})

test_that("the speed-ups follow the surface-layer theory and return to potential flow aloft", {
  # a gentle hill 200 m wide at half height on one period of a landscape
  hill <- half_width_hill(96, 96, 20, 10, 200)
  for (z in c(3, 10, 30)) {
    flow <- modal_flow(hill, direction = 270, speed = 1, cell_size = 20, height = z,
                       field = TRUE, periodic = TRUE)
    expected <- mast_u(hill, 20, z)
    expect_lt(max(abs(flow$field$u - profile(z) - expected)), 0.04 * max(expected))
  }
  # 330 m up, the length scale of every wave of a 1.3 km periodic grid (a
  # quarter wave) is below the height: the fractional speed-ups are the
  # potential flow's
  small <- half_width_hill(64, 64, 20, 20, 100)
  both <- lapply(c(TRUE, FALSE), function(surface_layer) {
    modal_flow(small, direction = 300, speed = 4, cell_size = 20, height = 330, field = TRUE,
               periodic = TRUE, surface_layer = surface_layer)$field
  })
  background <- 4 * profile(330) * c(sin(pi / 3), -cos(pi / 3))
  expect_equal(both[[1]]$u - background[1], profile(330) * (both[[2]]$u - background[1]),
               tolerance = 1e-10)
  expect_equal(both[[1]]$v - background[2], profile(330) * (both[[2]]$v - background[2]),
               tolerance = 1e-10)
  expect_equal(both[[1]]$w, profile(330) * both[[2]]$w, tolerance = 1e-10)
})

test_that("on a gentle hill opposite winds differ only by the speed-up's lead", {
  # a ridge 400 m wide at half height, slopes under 0.1: the speed-up at
  # 5 m peaks a little upwind of the crest and the windward slope is a
  # little faster than the lee one, by twice the sine of the lead (under
  # 0.2 radians) at most; the wind from the other side mirrors it
  ridge <- half_width_hill(4, 128, 20, 20, 200, Inf)
  x <- seq(20, 2540, by = 20)
  line <- function(direction, surface_layer = TRUE) {
    flow <- modal_flow(ridge, direction = direction, speed = 1, cell_size = 20,
                       periodic = TRUE, surface_layer = surface_layer,
                       targets = data.frame(x = x, y = 40, height = 5))
    flow$wind$speed / profile(5) - 1
  }
  west <- line(270)
  east <- line(90)
  crest <- which(x == 1280)
  near <- seq(crest - 40, crest + 40)
  expect_equal(rev(east[near]), west[near], tolerance = 1e-6)
  expect_lt(which.max(west), crest)
  windward <- west[crest - 1:10]
  lee <- west[crest + 1:10]
  expect_true(all(windward > lee))
  expect_lt(max(windward - lee), 2 * sin(0.2) * max(west))
  # potential flow is symmetric
  potential <- line(270, surface_layer = FALSE)
  expect_equal(potential[crest - 1:20], potential[crest + 1:20], tolerance = 1e-6)
})

test_that("hilltop speed-ups at 10 m over grass agree with the hilltop guideline", {
  # dS = B (H / L) exp(-A z / L): B 1.6, A 4 for hills; B 2, A 3 for ridges
  half <- 250
  for (steepness in c(0.1, 0.5)) {
    hill <- half_width_hill(128, 128, 20, steepness * half, half)
    top <- modal_flow(hill, direction = 270, speed = 1, cell_size = 20, site = c(1280, 1280))
    expect_equal(top$wind[["speed"]] - 1, 1.6 * steepness * exp(-4 * 10 / half),
                 tolerance = 0.25)
    ridge <- half_width_hill(4, 128, 20, steepness * half, half, Inf)
    crest <- modal_flow(ridge, direction = 270, speed = 1, cell_size = 20, site = c(1280, 40),
                        periodic = TRUE)
    expect_equal(crest$wind[["speed"]] - 1, 2 * steepness * exp(-3 * 10 / half),
                 tolerance = 0.25)
  }
})

test_that("an Askervein-like hill gets the measured hilltop speed-up and upwind slope", {
  # 116 m high, 250 m half-width along the wind and 600 m across it, grass;
  # measured at 10 m: 0.86 at the top, about -0.2 at the upwind foot rising
  # to +0.5 just below the top
  hill <- half_width_hill(160, 160, 25, 116, 250, 600)
  x <- 2000 + seq(-1000, 0, by = 12.5)
  line <- modal_flow(hill, direction = 270, speed = 1, cell_size = 25,
                     targets = data.frame(x = x, y = 2000, height = 10))$wind
  speed_up <- line$speed - 1
  expect_equal(speed_up[length(x)], 0.86, tolerance = 0.15)
  # 100 m upwind of the top the ground is at 87 % of the height
  described <- c(min(speed_up), speed_up[x == 1900]) - c(-0.2, 0.5)
  expect_lt(sqrt(mean(described^2)), 0.1)
  # potential flow misses both by far
  potential <- modal_flow(hill, direction = 270, speed = 1, cell_size = 25, site = c(2000, 2000),
                          surface_layer = FALSE)
  expect_lt(potential$wind[["speed"]] - 1, 0.45)
  expect_output(print(potential), "Potential flow, without")
})
