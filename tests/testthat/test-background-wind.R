# The mast's measured wind turned back into the background wind: the exact
# inverse of site_wind()'s forward model.

angle_gap <- function(a, b) abs((a - b + 180) %% 360 - 180)

test_that("background to mast and back returns every hour, with terrain, factors, transfer and gaps", {
  area <- maunga_whau()
  sites <- data.frame(site = c("mast", "ridge", "lake"), x = c(300, 520, 150), y = c(300, 330, 120))
  basis <- wind_basis(area$terrain, sites, modal_setup(n_modes = 3), cell_size = 10)
  set.seed(17)
  n <- 500
  speed <- stats::rweibull(n, 2, 7)
  direction <- stats::runif(n, 0, 360)
  speed[c(3, 40)] <- NA
  direction[c(7, 40)] <- NA
  speed[c(11, 12)] <- 0
  factors <- matrix(c(1, 0.92, 1.1, 0.95, 1.05, 0.8, 1.02, 1), 3, 8, byrow = TRUE,
                    dimnames = list(c("lake", "ridge", "mast"), NULL))
  factors["ridge", 2] <- 1.3
  transfer <- matrix(c(1.1, 0.1, -0.05, 0.9), 2)
  cases <- list(terrain = list(), factors = list(sector_factors = factors),
                all = list(sector_factors = factors, transfer = transfer))
  for (name in names(cases)) {
    forward <- function(...) do.call(site_wind, c(list(basis, speed, direction), cases[[name]],
                                                  list(...)))
    at_mast <- forward()[, "mast"]
    towards <- forward(value = "direction")[, "mast"]
    back <- do.call(background_wind, c(list(basis, at_mast, towards, site = "mast"), cases[[name]]))
    gap <- is.na(speed) | is.na(direction)
    expect_identical(is.na(back$speed), gap, label = name)
    expect_identical(is.na(back$direction), gap, label = name)
    blowing <- !gap & speed > 0
    expect_lt(max(abs(back$speed[blowing] / speed[blowing] - 1)), 1e-9)
    # calms stay calms, with their direction
    expect_identical(back$speed[c(11, 12)], c(0, 0), label = name)
    expect_lt(max(angle_gap(back$direction[!gap], direction[!gap])), 1e-9)
    # the mast's year carried to the other sites is site_wind() of the true background
    expect_equal(do.call(site_wind, c(list(basis, back$speed, back$direction), cases[[name]])),
                 forward(), tolerance = 1e-12, label = name)
    # a logger's whole degrees give one background direction each, whatever
    # the speed, which is what keeps climate_map()'s passes few
    logged <- round(towards[blowing]) %% 360
    again <- do.call(background_wind, c(list(basis, rev(at_mast[blowing]), logged, site = "mast"),
                                        cases[[name]]))
    expect_identical(length(unique(again$direction)), length(unique(logged)), label = name)
  }
})

test_that("site directions follow the turn of the flow, and a calm keeps its direction", {
  turn <- 20 * pi / 180
  rotation <- matrix(c(cos(turn), -sin(turn), sin(turn), cos(turn)), 2)  # clockwise by 20 degrees
  unit <- rbind(c(1, 0, -1, 0), c(0, 1, 0, -1))  # responses to east, north, west, south
  turned <- rotation %*% unit
  basis <- list(u = rbind(unit[1, ], 2 * turned[1, ]), v = rbind(unit[2, ], 2 * turned[2, ]),
                sites = c("open", "turned"))
  direction <- c(0, 90, 200, 350, 45)
  speed <- c(5, 3, 4, 6, 0)
  out <- site_wind(basis, speed, direction, value = "direction")
  expect_equal(out[, "open"], direction, tolerance = 1e-12)
  # the wind toward (sin d, cos d) turned clockwise comes from 20 degrees further round
  expect_equal(out[, "turned"], (direction + 20) %% 360, tolerance = 1e-12)
  # missing winds and a site where the flow stops have no direction
  still <- list(u = matrix(0, 1, 4), v = matrix(0, 1, 4))
  expect_identical(site_wind(still, c(5, NA), c(90, 90), value = "direction")[, 1],
                   c(NA_real_, NA_real_))
  expect_refusal(site_wind(basis, 1, 1, value = "angle"), "\"speed\" or \"direction\"",
                 arg = "value")
  expect_refusal(site_wind(basis, 1, 1, transfer = 1:3, value = "direction"), "length 4",
                 arg = "transfer")
})

test_that("a basis that differs by quadrant is inverted in the quadrant that holds the answer", {
  # a lee: winds toward the west reach the mast weakened and turned
  lee <- list(u = rbind(c(1, 0.1, -0.4, 0.1)), v = rbind(c(0.1, 1, 0.1, -0.8)))
  speed <- c(5, 5, 5, 5, 2)
  direction <- c(45, 135, 225, 315, 270)
  back <- background_wind(lee, site_wind(lee, speed, direction)[, 1],
                          site_wind(lee, speed, direction, value = "direction")[, 1])
  expect_equal(back$speed, speed, tolerance = 1e-12)
  expect_equal(back$direction, direction, tolerance = 1e-12)
})

test_that("what the forward model loses is refused, naming the time steps and why", {
  # a recirculation: winds toward the west reach the mast blowing toward the east
  reversal <- list(u = rbind(c(1, 0, 0.3, 0)), v = rbind(c(0, 1, 0, -1)), sites = "mast")
  e <- expect_refusal(background_wind(reversal, c(4, 0, 4, 4), c(120, 90, 200, 90)),
                      "cannot come from any background wind at the mast \\(site \"mast\"\\) for 2 time steps, 1 \\(120 degrees\\), 4 \\(90 degrees\\): .*flow reversal",
                      arg = "direction")
  expect_refusal(background_wind(reversal, 4, 270), "can come from several background winds",
                 arg = "direction")
  flat <- list(u = rbind(c(1, 0, -1, 0), c(2, 0, -2, 0)), v = rbind(c(0, 1, 0, -1), c(0, 2, 0, -2)),
               sites = c("open", "doubled"))
  # a factor of 0 hides the speed; a calm there is still a calm
  expect_refusal(background_wind(flat, c(0, 3), c(90, 90), site = 1,
                                 sector_factors = c(1, 0, 1, 1)),
                 "is 0 at the measured direction .* for 1 time step, 2 \\(90 degrees\\)",
                 arg = "sector_factors")
  expect_identical(background_wind(flat, 0, 90, site = 1, sector_factors = c(1, 0, 1, 1))$speed, 0)
  expect_refusal(background_wind(flat, 3, 0, site = 2, transfer = c(1, 0, 0, 0)),
                 "maps the measured direction to a zero vector", arg = "transfer")
  expect_refusal(background_wind(flat, 3, 0), "is needed: the basis has 2 sites", arg = "site")
  expect_refusal(background_wind(flat, 3, 0, site = "tower"), "\"tower\", which is not among",
                 arg = "site")
  expect_refusal(background_wind(flat, -1, 0, site = 1), "must not be negative", arg = "speed")
  expect_refusal(background_wind(flat, c(1, 2, 3), c(0, 90), site = 1), "has 2 values",
                 arg = "direction")
  expect_identical(nrow(background_wind(flat, numeric(0), numeric(0), site = 1)), 0L)
  # a mast's columns taken in another order: directions as speeds
  expect_warning(swapped <- background_wind(flat, c(200, 250), c(6, 9), site = 1),
                 "`speed` reaches 250 m/s.*swapped", class = "pelmarok_warning")
  expect_equal(swapped$speed, c(200, 250))
  expect_warning(background_wind(flat, c(200, 250), c(180, 270), site = 1), "in m/s")
  expect_no_warning(background_wind(flat, c(0, 99), c(180, 270), site = 1))
})
