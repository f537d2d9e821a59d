#' Wind climate: sector frequencies, Weibull fits and power density
#'
#' Sums up a series of wind speeds and directions (measured at a mast, or
#' predicted at a site by [site_wind()]), or a histogram of them, the way
#' wind-resource assessment does: for each direction sector and for all
#' sectors together, the share of the time, the Weibull scale `A` and shape
#' `k` of the speeds, the mean speed and the power density.
#'
#' **Sectors.** Sector `i` of `n_sectors` is centred on `(i - 1) * 360 /
#' n_sectors` degrees (sector 1 on north) and runs from half a sector width
#' before its centre to half a width after it.
#'
#' **Fits.** `method = "moments"` (the default, the fit of wind-resource
#' practice) chooses the Weibull that keeps two things of the sample: the
#' mean of \eqn{u^3}, so the fit has the sample's power density, and the
#' share of speeds above the sample's mean speed. With
#' \eqn{A = (\overline{u^3} / \Gamma(1 + 3/k))^{1/3}} the second condition,
#' \eqn{\exp(-(\bar u / A)^k) = } share above \eqn{\bar u}, is one equation
#' in \eqn{k}, solved to about 1e-13 relative. It weighs the strong winds
#' that make the energy, and needs no speeds near 0. `method = "ml"` is
#' maximum likelihood: for a series the usual equation in \eqn{k},
#' \eqn{\sum u^k \log u / \sum u^k - 1/k = \overline{\log u}}, then
#' \eqn{A = (\overline{u^k})^{1/k}}; for binned speeds the likelihood of the
#' bins' counts, \eqn{\sum n_j \log(F(b_j) - F(b_{j-1}))}. Maximum
#' likelihood fits the bulk of the distribution best, but its power
#' density differs from the sample's. On 100000 speeds from a Weibull with
#' `k` from 1.5 to 3 the moment fit's sampling spread is about 0.15 % in
#' `A` and 0.4 % in `k`; maximum likelihood's is about two thirds of that.
#'
#' **Calms.** Speeds at or below `calm` are calms: they count toward the
#' time (the result's attribute `calm` is their share) but not toward any
#' sector's frequency or fit, since their direction means little and a
#' Weibull with many zero speeds fits nothing well. The sector frequencies
#' therefore add up to 1 minus the calm share, and `A`, `k`, the mean speed
#' and the power density describe the wind when it blows. A time step with a
#' missing speed is left out; one with a speed above `calm` but no direction
#' is left out too (counted in the attribute `unplaced`).
#'
#' **Binned speeds.** Speeds recorded to a resolution (a logger storing
#' whole m/s, or 0.5 m/s) are taken, with `bin_width`, as spread evenly over
#' `bin_width` around each recorded value, and a histogram (from
#' [wind_histogram()] or [read_tab()]) as spread evenly over each bin: the
#' moments are then those of the even spread (mean cube of a bin
#' \eqn{[a, b]}: \eqn{(b^4 - a^4) / (4 (b - a))}; the share above the mean
#' counts the part of a bin above it), and maximum likelihood uses the
#' probability of each bin. A histogram has no calms of its own: its first
#' bin holds them with the light winds. The even spread is exact for the
#' mean, but overstates the mean cube where the bins are coarse against the
#' spread of the speeds (within bins of 1 m/s, by about 0.5 % for A = 8 m/s,
#' k = 2 and 3 % for A = 4 m/s, k = 3, and so the moment fit's A and k by
#' up to a few per cent); maximum likelihood on the bins has no such bias,
#' and is the better fit for a coarse histogram.
#'
#' **Power density** is \eqn{\rho \overline{u^3} / 2} (W/m²) with the air
#' density \eqn{\rho}: `power_density` is the fitted Weibull's,
#' \eqn{\rho A^3 \Gamma(1 + 3/k) / 2}, and `observed_power_density` the
#' sample's (equal for the moment fit, to rounding).
#'
#' @param speed Wind speeds (m/s), `NA` for a gap; or a `"wind_histogram"`
#'   from [wind_histogram()] or [read_tab()] (then leave out `direction`).
#' @param direction Wind directions, degrees clockwise from north, naming
#'   where the wind comes from; `NA` for a gap.
#' @param n_sectors Number of direction sectors (a histogram has its own).
#' @param method `"moments"` or `"ml"`, see "Fits".
#' @param air_density Air density (kg/m³) for the power density.
#' @param calm Speeds at or below this (m/s) are calms.
#' @param bin_width Resolution of the recorded speeds (m/s), or 0 for exact
#'   speeds; for the histograms `plot()` draws, also the width of their
#'   bins (1 m/s when 0).
#' @return An object of class `"wind_climate"`: a data frame with one row
#'   per sector and a last row for all sectors, and columns `sector` (`"1"`
#'   to `"n"`, and `"all"`), `direction` (the sector's centre, degrees;
#'   `NA` for all), `frequency` (share of the time), `A` (m/s), `k`,
#'   `mean_speed` (m/s) and `power_density` (W/m²) of the fitted Weibull,
#'   and `observed_mean` and `observed_power_density` of the sample. `A`
#'   and `k` are `NA` for a sector with fewer than two different speeds.
#'   Attributes: `calm` (share of calms), `hours` (time steps used,
#'   calms included; `NA` for a histogram),
#'   `unplaced`, `method`, `air_density`, `bin_width` and `histogram` (the
#'   speeds above `calm` as a [wind_histogram()], which `plot()` draws).
#' @seealso [energy_yield()], [wind_histogram()], [read_tab()], [climate_map()]
#'   for every cell of a map,
#'   [background_wind()] and [site_wind()] for series at other sites.
#' @export
#' @examples
#' set.seed(1)
#' direction <- stats::runif(8760, 0, 360)
#' # stronger winds from the west
#' speed <- stats::rweibull(8760, 2, 6 + 2 * cos((direction - 270) * pi / 180))
#' climate <- wind_climate(speed, direction)
#' climate
#' plot(climate)
#'
#' # maximum likelihood instead, and 8 sectors
#' wind_climate(speed, direction, n_sectors = 8, method = "ml")
wind_climate <- function(speed, direction = NULL, n_sectors = 12, method = c("moments", "ml"),
                         air_density = 1.225, calm = 0, bin_width = 0) {
  method <- match_choice(method, c("moments", "ml"), "method")
  check_scalar(air_density, "air_density", min = 0, strict = TRUE)
  check_scalar(calm, "calm", min = 0)
  check_scalar(bin_width, "bin_width", min = 0)
  if (inherits(speed, "wind_histogram")) {
    if (!is.null(direction)) {
      stop_arg("direction", "is given with a histogram, which has its own directions",
               hint = "Give either a histogram or speeds and directions.")
    }
    if (!missing(n_sectors) && n_sectors != speed$n_sectors) {
      stop_arg("n_sectors", sprintf("is %s, but the histogram has %d sectors", format(n_sectors),
                                    speed$n_sectors),
               hint = "Leave out `n_sectors` for a histogram.")
    }
    return(histogram_climate(speed, method, air_density))
  }
  if (is.null(direction)) {
    stop_arg("direction", "is missing", hint = "Give a direction for every speed.")
  }
  n <- check_wind_steps(speed, direction)
  check_count(n_sectors, "n_sectors", min = 1, max = 360)
  series_climate(rep_len(as.double(speed), n), rep_len(as.double(direction), n),
                 as.integer(n_sectors), method, air_density, calm, bin_width)
}

# One of `choices`, by default the first.
match_choice <- function(value, choices, arg) {
  if (identical(value, choices)) return(choices[1])
  if (!is.character(value) || length(value) != 1 || !value %in% choices) {
    stop_arg(arg, sprintf("must be one of %s", paste0("\"", choices, "\"", collapse = ", ")))
  }
  value
}

series_climate <- function(speed, direction, n_sectors, method, air_density, calm, bin_width) {
  known <- !is.na(speed)
  is_calm <- known & speed <= calm
  placed <- known & !is_calm & !is.na(direction)
  unplaced <- sum(known & !is_calm & is.na(direction))
  hours <- sum(is_calm) + sum(placed)
  if (sum(placed) == 0) {
    stop_arg("speed", "has no wind above the calm threshold with a direction to fit",
             hint = "Check the series for gaps, or lower `calm`.")
  }
  u <- speed[placed]
  sector <- direction_sector(direction[placed], n_sectors)
  sample_of <- function(x) {
    if (bin_width > 0) {
      list(lower = pmax(x - bin_width / 2, 0), upper = x + bin_width / 2, count = rep(1, length(x)))
    } else {
      list(x = x)
    }
  }
  samples <- c(lapply(seq_len(n_sectors), function(s) sample_of(u[sector == s])), list(sample_of(u)))
  frequency <- c(tabulate(sector, n_sectors), length(u)) / hours
  histogram <- wind_histogram(u, direction[placed], n_sectors,
                              bin_width = if (bin_width > 0) bin_width else 1)
  climate_table(samples, frequency, n_sectors, 0, method, air_density,
                list(calm = sum(is_calm) / hours, hours = hours, unplaced = unplaced,
                     bin_width = bin_width, histogram = histogram))
}

histogram_climate <- function(h, method, air_density) {
  if (!(sum(h$sector_values) > 0) || !(sum(h$bin_values) > 0)) {
    stop_arg("speed", "is a histogram without any wind", hint = "Check the file it was read from.")
  }
  n_sectors <- h$n_sectors
  samples <- c(lapply(seq_len(n_sectors), function(s) histogram_sample(h, s)),
               list(histogram_sample(h)))
  shares <- sector_shares(h)
  # a sector with a frequency but no speeds has nothing to fit
  shares[colSums(h$bin_values) == 0] <- 0
  frequency <- c(shares, sum(shares))
  width <- diff(c(0, h$upper * h$speed_factor))
  climate_table(samples, frequency, n_sectors, h$direction_offset, method, air_density,
                list(calm = 0, hours = NA_real_, unplaced = 0,
                     bin_width = if (all(abs(width - width[1]) <= 1e-9 * width[1])) width[1] else NA_real_,
                     histogram = h))
}

# The climate table from one sample per sector and one for all sectors.
climate_table <- function(samples, frequency, n_sectors, offset, method, air_density, extra) {
  fits <- vapply(samples, weibull_fit, numeric(2), method = method)
  observed <- vapply(samples, function(s) {
    if (sample_size(s) <= 0) return(c(mean = NA_real_, cube = NA_real_))
    sample_moments(s)[c("mean", "cube")]
  }, numeric(2))
  A <- fits["A", ]
  k <- fits["k", ]
  out <- data.frame(sector = c(as.character(seq_len(n_sectors)), "all"),
                    direction = c(sector_centres(n_sectors, offset), NA),
                    frequency = frequency,
                    A = unname(A), k = unname(k),
                    mean_speed = unname(weibull_mean(A, k)),
                    power_density = unname(air_density / 2 * weibull_cube(A, k)),
                    observed_mean = unname(observed[1, ]),
                    observed_power_density = unname(air_density / 2 * observed[2, ]),
                    stringsAsFactors = FALSE)
  structure(out, class = c("wind_climate", "data.frame"), n_sectors = n_sectors,
            method = method, air_density = air_density, calm = extra$calm, hours = extra$hours,
            unplaced = extra$unplaced, bin_width = extra$bin_width, histogram = extra$histogram)
}

#' @rdname wind_climate
#' @param x A `"wind_climate"`.
#' @param digits Significant digits to print.
#' @param ... Not used.
#' @export
print.wind_climate <- function(x, digits = 4, ...) {
  method <- if (attr(x, "method") == "moments") {
    "moment fit (power density and share above the mean kept)"
  } else {
    "maximum likelihood"
  }
  source <- if (is.na(attr(x, "hours"))) "a histogram" else
    sprintf("%s time steps", format(attr(x, "hours")))
  cat(sprintf("Wind climate of %s, %d sectors; Weibull by %s; air density %s kg/m3\n",
              source, attr(x, "n_sectors"), method, format(attr(x, "air_density"))))
  table <- data.frame(sector = x$sector,
                      direction = ifelse(is.na(x$direction), "", format(x$direction)),
                      `frequency (%)` = 100 * x$frequency, `A (m/s)` = x$A, k = x$k,
                      `mean (m/s)` = x$mean_speed, `power (W/m2)` = x$power_density,
                      check.names = FALSE)
  print(format(table, digits = digits), row.names = FALSE, na.print = "")
  notes <- c(if (attr(x, "calm") > 0) sprintf("calms %s %%", format(100 * attr(x, "calm"), digits = 3)),
             if (attr(x, "unplaced") > 0) sprintf("%d time steps without a direction left out",
                                                 attr(x, "unplaced")),
             if (anyNA(x$A)) sprintf("no fit for sector%s %s (fewer than two different speeds)",
                                      if (sum(is.na(x$A)) == 1) "" else "s",
                                      paste(x$sector[is.na(x$A)], collapse = ", ")))
  if (length(notes) > 0) cat(paste(notes, collapse = "; "), "\n")
  invisible(x)
}
