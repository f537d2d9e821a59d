#' Annual energy of a wind turbine from a wind climate
#'
#' The energy a turbine with a given power curve produces in a year of the
#' wind climate: the annual energy, the capacity factor and each direction
#' sector's share.
#'
#' **Power curve.** The curve's points are joined by straight lines; below
#' its first speed and above its last the turbine makes nothing (cut-in and
#' cut-out). Give the points where the curve bends (cut-in, each tabulated
#' speed, the last speed before cut-out).
#'
#' **Air density.** A power curve holds for the air density
#' `reference_density` it was measured for. At another density \eqn{\rho}
#' the turbine makes at speed \eqn{u} what it makes at
#' \eqn{u (\rho / \rho_{ref})^{1/3}} on its curve: the speed that carries
#' the same power in the wind. This is the usual adjustment for a turbine
#' whose power is regulated by pitch.
#'
#' **Integration.** Over a Weibull, the energy of a straight piece of the
#' curve between speeds \eqn{a} and \eqn{b} has a closed form, through the
#' probability \eqn{F(b) - F(a)} and the partial mean
#' \eqn{\int_a^b u f(u) du = A \Gamma(1 + 1/k) (P(1 + 1/k, (b/A)^k) -
#' P(1 + 1/k, (a/A)^k))}, \eqn{P} the regularised incomplete gamma
#' function ([stats::pgamma()]). The sum over the pieces is exact to the
#' accuracy of `pgamma()` (about 1e-14 relative), so no numerical
#' quadrature error arises. Each sector's mean power over its Weibull is
#' weighted by the sector's frequency; calms make nothing. Over a series
#' (a numeric `climate`), the mean of the curve's power at each speed is
#' taken instead, so the series needs no fit.
#'
#' @param climate A `"wind_climate"` from [wind_climate()], or a numeric
#'   vector of wind speeds (m/s; `NA` for a gap) to integrate over
#'   directly.
#' @param power_curve A data frame with columns `speed` (m/s, increasing)
#'   and `power` (kW, not negative) at `reference_density`.
#' @param air_density Air density at the turbine (kg/m³); by default the
#'   climate's (1.225 for a series).
#' @param reference_density Air density of the power curve (kg/m³).
#' @param direction For a series: wind directions, to split the energy by
#'   sector (optional).
#' @param n_sectors For a series with `direction`: the number of sectors.
#' @param hours_per_year Hours in a year (365.25 days by default).
#' @return An object of class `"energy_yield"`: a list with
#'   `annual_energy` (MWh per year), `capacity_factor` (the annual energy
#'   over the rated power, the curve's largest, running the whole year),
#'   `rated_power` (kW), `air_density`, and `sectors`, a data frame with
#'   one row per sector: `sector`, `direction` (centre, degrees),
#'   `frequency`, `energy` (MWh per year) and `share` (of the annual
#'   energy). For a series without directions `sectors` has no rows.
#' @seealso [wind_climate()]
#' @export
#' @examples
#' set.seed(1)
#' direction <- stats::runif(8760, 0, 360)
#' speed <- stats::rweibull(8760, 2, 6 + 2 * cos((direction - 270) * pi / 180))
#' climate <- wind_climate(speed, direction)
#' # a 2 MW turbine
#' curve <- data.frame(speed = c(3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 25),
#'                     power = c(0, 60, 160, 310, 520, 800, 1140, 1500, 1800, 2000, 2000))
#' energy_yield(climate, curve)
#'
#' # at a site 500 m up, and over the series itself
#' energy_yield(climate, curve, air_density = 1.167)$annual_energy
#' energy_yield(speed, curve, direction = direction)$annual_energy
energy_yield <- function(climate, power_curve, air_density = NULL, reference_density = 1.225,
                         direction = NULL, n_sectors = 12, hours_per_year = 8766) {
  curve <- check_power_curve(power_curve)
  check_scalar(reference_density, "reference_density", min = 0, strict = TRUE)
  check_scalar(hours_per_year, "hours_per_year", min = 0, strict = TRUE)
  if (is.null(air_density)) {
    air_density <- if (inherits(climate, "wind_climate")) attr(climate, "air_density") else 1.225
  }
  check_scalar(air_density, "air_density", min = 0, strict = TRUE)
  # the curve in the turbine's own air: speeds where it makes each power
  curve$speed <- curve$speed / (air_density / reference_density)^(1 / 3)
  if (inherits(climate, "wind_climate")) {
    if (!is.null(direction)) {
      stop_arg("direction", "is given with a wind climate, which has its own sectors",
               hint = "Give directions only with a series of speeds.")
    }
    sectors <- climate_energy(climate, curve, hours_per_year)
  } else {
    check_wind_series(climate, "climate", angles = FALSE)
    if (any(climate < 0, na.rm = TRUE)) stop_arg("climate", "must not have negative speeds")
    if (all(is.na(climate))) stop_arg("climate", "has no speeds", hint = "Check the series for gaps.")
    sectors <- series_energy(as.double(climate), direction, n_sectors, curve, hours_per_year)
  }
  total <- attr(sectors, "total")
  attr(sectors, "total") <- NULL
  sectors$share <- if (total > 0) sectors$energy / total else sectors$energy * 0
  rated <- max(curve$power)
  structure(list(annual_energy = total,
                 capacity_factor = if (rated > 0) total * 1000 / (rated * hours_per_year) else 0,
                 rated_power = rated, air_density = air_density, sectors = sectors),
            class = "energy_yield")
}

check_power_curve <- function(curve) {
  if (!is.data.frame(curve) || !all(c("speed", "power") %in% names(curve))) {
    stop_arg("power_curve", "must be a data frame with columns `speed` and `power`",
             hint = "Give speeds in m/s and powers in kW.")
  }
  speed <- curve$speed
  power <- curve$power
  if (!is.numeric(speed) || !is.numeric(power) || length(speed) < 2 ||
      !all(is.finite(speed)) || !all(is.finite(power))) {
    stop_arg("power_curve", "must have at least two points of finite numbers")
  }
  if (any(diff(speed) <= 0) || speed[1] < 0) {
    stop_arg("power_curve", "must have increasing speeds from 0 up",
             hint = "Sort the curve by speed and drop repeated speeds.")
  }
  if (any(power < 0)) stop_arg("power_curve", "must not have negative powers")
  data.frame(speed = as.double(speed), power = as.double(power))
}

# Mean power (kW) over a Weibull of the curve joined by straight lines
# and 0 outside it, piece by piece in closed form; A and k may be vectors
# (one Weibull per cell of a map), and the pieces are added in the curve's
# order. A flat piece needs no partial mean, so the incomplete gamma
# function is taken only at the ends of sloping pieces.
weibull_mean_power <- function(A, k, curve) {
  u <- curve$speed
  p <- curve$power
  slope <- diff(p) / diff(u)
  sloping <- c(FALSE, slope != 0) | c(slope != 0, FALSE)
  mean_factor <- A * gamma(1 + 1 / k)
  x <- (u[1] / A)^k
  survival_low <- exp(-x)
  gamma_low <- if (sloping[1]) stats::pgamma(x, 1 + 1 / k)
  total <- 0
  for (j in seq_len(length(u) - 1)) {
    x <- (u[j + 1] / A)^k
    survival_high <- exp(-x)
    gamma_high <- if (sloping[j + 1]) stats::pgamma(x, 1 + 1 / k)
    probability <- survival_low - survival_high
    total <- if (slope[j] != 0) {
      partial_mean <- mean_factor * (gamma_high - gamma_low)
      total + (p[j] * probability + slope[j] * (partial_mean - u[j] * probability))
    } else {
      total + p[j] * probability
    }
    survival_low <- survival_high
    gamma_low <- gamma_high
  }
  total
}

climate_energy <- function(climate, curve, hours_per_year) {
  n <- attr(climate, "n_sectors")
  rows <- climate[seq_len(n), , drop = FALSE]
  all <- climate[n + 1, ]
  unfitted <- rows$frequency > 0 & (is.na(rows$A) | is.na(rows$k))
  if (any(unfitted)) {
    if (is.na(all$A) || is.na(all$k)) {
      stop_arg("climate", "has no Weibull fit for its sectors or for all of them",
               hint = "A climate needs speeds that differ to be fitted.")
    }
    warn_plain(sprintf("Sector%s %s %s no Weibull fit, so the fit of all sectors stands in for %s.",
                       if (sum(unfitted) == 1) "" else "s",
                       paste(rows$sector[unfitted], collapse = ", "),
                       if (sum(unfitted) == 1) "has" else "have",
                       if (sum(unfitted) == 1) "it" else "them"),
               hint = "Use fewer sectors, or a longer series, so that every sector can be fitted.")
    rows$A[unfitted] <- all$A
    rows$k[unfitted] <- all$k
  }
  mean_power <- vapply(seq_len(n), function(s) {
    if (rows$frequency[s] > 0) weibull_mean_power(rows$A[s], rows$k[s], curve) else 0
  }, numeric(1))
  energy <- rows$frequency * mean_power * hours_per_year / 1000
  sectors <- data.frame(sector = rows$sector, direction = rows$direction,
                        frequency = rows$frequency, energy = energy, stringsAsFactors = FALSE)
  total <- 0
  for (e in energy) total <- total + e
  attr(sectors, "total") <- total
  sectors
}

series_energy <- function(speed, direction, n_sectors, curve, hours_per_year) {
  known <- !is.na(speed)
  power <- curve_power(speed[known], curve)
  hours <- sum(known)
  total <- sum(power) / hours * hours_per_year / 1000
  if (is.null(direction)) {
    sectors <- data.frame(sector = character(0), direction = numeric(0), frequency = numeric(0),
                          energy = numeric(0))
  } else {
    check_wind_series(direction, "direction")
    if (length(direction) != length(speed)) {
      stop_arg("direction", sprintf("has %d values and `climate` has %d", length(direction),
                                    length(speed)),
               hint = "Give one direction per speed.")
    }
    check_count(n_sectors, "n_sectors", min = 1, max = 360)
    sector <- direction_sector(direction[known], n_sectors)
    by_sector <- vapply(seq_len(n_sectors), function(s) sum(power[which(sector == s)]), numeric(1))
    sectors <- data.frame(sector = as.character(seq_len(n_sectors)),
                          direction = sector_centres(n_sectors),
                          frequency = tabulate(sector, n_sectors) / hours,
                          energy = by_sector / hours * hours_per_year / 1000,
                          stringsAsFactors = FALSE)
  }
  attr(sectors, "total") <- total
  sectors
}

# Power (kW) of the curve at each speed: straight between its points, 0
# outside them.
curve_power <- function(speed, curve) {
  stats::approx(curve$speed, curve$power, xout = speed, yleft = 0, yright = 0, ties = "ordered")$y
}

#' @rdname energy_yield
#' @param x An `"energy_yield"`.
#' @param ... Not used.
#' @export
print.energy_yield <- function(x, ...) {
  cat(sprintf("Annual energy %s MWh/yr, capacity factor %s %% (rated %s kW, air density %s kg/m3)\n",
              format(x$annual_energy, digits = 5), format(100 * x$capacity_factor, digits = 3),
              format(x$rated_power), format(x$air_density)))
  if (nrow(x$sectors) > 0) {
    table <- data.frame(sector = x$sectors$sector, direction = x$sectors$direction,
                        `frequency (%)` = 100 * x$sectors$frequency,
                        `energy (MWh/yr)` = x$sectors$energy,
                        `share (%)` = 100 * x$sectors$share, check.names = FALSE)
    print(format(table, digits = 4), row.names = FALSE)
  }
  invisible(x)
}
