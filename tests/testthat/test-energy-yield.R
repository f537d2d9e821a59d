# Annual energy of a power curve over a wind climate.

curve_2mw <- data.frame(speed = c(3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 25),
                        power = c(0, 60, 160, 310, 520, 800, 1140, 1500, 1800, 2000, 2000))

# A one-sector climate with the given Weibull, as wind_climate() makes it.
set_weibull <- function(climate, A, k) {
  climate$A[] <- A
  climate$k[] <- k
  climate$frequency[] <- 1
  climate
}
one_sector <- wind_climate(c(3, 5, 8, 11), c(0, 0, 0, 0), n_sectors = 1)

test_that("the energy over a Weibull matches the closed form of an exponential climate", {
  # k = 1: a ramp from (0, 0) to (10, 1000) and a plateau to 25 m/s give
  # E[P] = 100 A (1 - e^(-10/A) (1 + 10/A)) + 1000 (e^(-10/A) - e^(-25/A))
  ramp <- data.frame(speed = c(0, 10, 25), power = c(0, 1000, 1000))
  for (A in c(3, 7, 12)) {
    exact <- 100 * A * (1 - exp(-10 / A) * (1 + 10 / A)) + 1000 * (exp(-10 / A) - exp(-25 / A))
    out <- energy_yield(set_weibull(one_sector, A, 1), ramp, hours_per_year = 1000)
    expect_equal(out$annual_energy, exact, tolerance = 1e-12, label = paste("A =", A))
    expect_equal(out$capacity_factor, exact / 1000, tolerance = 1e-12)
    expect_identical(out$rated_power, 1000)
  }
})

test_that("the energy agrees with a fine numerical integration, also in thinner air", {
  cases <- expand.grid(A = c(4, 7.5, 12), k = c(1.5, 2, 3), rho = c(1.225, 1.1))
  for (i in seq_len(nrow(cases))) {
    A <- cases$A[i]
    k <- cases$k[i]
    rho <- cases$rho[i]
    # at density rho the turbine makes at u what the curve gives at u (rho / 1.225)^(1/3)
    scale <- (rho / 1.225)^(1 / 3)
    power <- function(u) stats::approx(curve_2mw$speed, curve_2mw$power, u * scale, yleft = 0,
                                       yright = 0)$y
    edges <- curve_2mw$speed / scale
    numeric_mean <- sum(vapply(seq_len(length(edges) - 1), function(j) {
      stats::integrate(function(u) power(u) * stats::dweibull(u, k, A), edges[j], edges[j + 1],
                       rel.tol = 1e-11, subdivisions = 1000)$value
    }, numeric(1)))
    out <- energy_yield(set_weibull(one_sector, A, k), curve_2mw, air_density = rho)
    expect_lt(abs(out$annual_energy / (numeric_mean * 8766 / 1000) - 1), 1e-3,
              label = sprintf("A %s, k %s, rho %s", A, k, rho))
    expect_equal(out$annual_energy, numeric_mean * 8.766, tolerance = 1e-8)
  }
})

test_that("sectors add their frequency-weighted energies, and calms make nothing", {
  set.seed(5)
  direction <- c(stats::runif(3000, -40, 40), stats::runif(1000, 140, 220))
  speed <- c(stats::rweibull(3000, 2, 9), stats::rweibull(1000, 2.5, 5))
  speed[1:100] <- 0
  climate <- wind_climate(speed, direction, n_sectors = 4)
  out <- energy_yield(climate, curve_2mw)
  each <- vapply(1:4, function(s) {
    if (climate$frequency[s] == 0) return(0)
    energy_yield(set_weibull(one_sector, climate$A[s], climate$k[s]), curve_2mw)$annual_energy
  }, numeric(1))
  expect_equal(out$sectors$energy, climate$frequency[1:4] * each, tolerance = 1e-12)
  expect_equal(out$annual_energy, sum(out$sectors$energy), tolerance = 1e-14)
  expect_equal(sum(out$sectors$share), 1, tolerance = 1e-14)
  expect_equal(sum(out$sectors$frequency), 1 - attr(climate, "calm"), tolerance = 1e-14)
  expect_output(print(out), "Annual energy .* MWh/yr, capacity factor")
})

test_that("over a series, the energy is the mean power of the hours", {
  speed <- c(2, 3.5, 10, NA, 26, 12)
  direction <- c(0, 90, 90, 0, 180, 270)
  out <- energy_yield(speed, curve_2mw, direction = direction, n_sectors = 4, hours_per_year = 5)
  powers <- c(0, 30, 1500, 0, 2000)
  expect_equal(out$annual_energy, sum(powers) / 5 * 5 / 1000, tolerance = 1e-14)
  expect_equal(out$sectors$energy, c(0, 1530, 0, 2000) / 1000, tolerance = 1e-14)
  expect_equal(out$capacity_factor, mean(powers) / 2000, tolerance = 1e-14)
  expect_identical(nrow(energy_yield(speed, curve_2mw)$sectors), 0L)
})

test_that("energy_yield refuses curves and inputs it cannot use", {
  bad <- list(
    list(curve = data.frame(u = 1:3, p = 1:3), pattern = "columns `speed` and `power`"),
    list(curve = data.frame(speed = c(3, 3, 5), power = c(0, 1, 2)), pattern = "increasing speeds"),
    list(curve = data.frame(speed = c(3, 4), power = c(0, -1)), pattern = "negative powers"),
    list(curve = data.frame(speed = 3, power = 0), pattern = "at least two points"))
  for (case in bad) {
    expect_refusal(energy_yield(one_sector, case$curve), case$pattern, arg = "power_curve")
  }
  expect_refusal(energy_yield(one_sector, curve_2mw, direction = 1), "has its own sectors",
                 arg = "direction")
  expect_refusal(energy_yield(c(NA, NA), curve_2mw), "has no speeds", arg = "climate")
  # a sector too thin to fit borrows the fit of all sectors, and says so
  thin <- wind_climate(c(3, 5, 8, 11, 6), c(0, 0, 0, 0, 180), n_sectors = 2)
  expect_warning(out <- energy_yield(thin, curve_2mw), "Sector 2 has no Weibull fit",
                 class = "pelmarok_warning")
  expect_equal(out$sectors$energy[2],
               0.2 * energy_yield(set_weibull(one_sector, thin$A[3], thin$k[3]),
                                  curve_2mw)$annual_energy, tolerance = 1e-14)
  expect_refusal(energy_yield(c(1, 2), curve_2mw, direction = 1), "has 1 values",
                 arg = "direction")
})
