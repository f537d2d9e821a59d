#' Histogram of wind speed by direction sector
#'
#' Counts a series of wind speeds and directions into speed bins per
#' direction sector: the observed wind climate as the `.tab` text format
#' holds it ([write_tab()], [read_tab()]), and as [wind_climate()] fits it.
#'
#' Sector `i` of `n_sectors` is centred on `direction_offset + (i - 1) * 360
#' / n_sectors` degrees and runs from half a sector width before its centre
#' (included) to half a width after it (excluded). Speed bin `j` runs from
#' `(j - 1) * bin_width` (excluded, except 0 in the first bin) to `j *
#' bin_width` (included) and is named by its upper speed, so calms fall in
#' the first bin. A time step with a missing speed or direction is left
#' out.
#'
#' @param speed Wind speeds (m/s); `NA` for a gap.
#' @param direction Wind directions, degrees clockwise from north, naming
#'   where the wind comes from; `NA` for a gap.
#' @param n_sectors Number of direction sectors.
#' @param bin_width Width of the speed bins (m/s).
#' @param direction_offset Centre of the first sector (degrees).
#' @param header,latitude,longitude,height The description the `.tab`
#'   format carries: a line of text, the site's position (degrees) and the
#'   height of the measurement above ground (m); `NA` when unknown.
#' @return An object of class `"wind_histogram"`: a list with `header`,
#'   `latitude`, `longitude`, `height`, `n_sectors`, `speed_factor` (1: the
#'   speeds are in m/s), `direction_offset`, `sector_values` (the hours per
#'   sector), `upper` (upper speeds of the bins) and `bin_values` (a matrix
#'   of hours, one row per bin and one column per sector). Files read by
#'   [read_tab()] hold their own numbers there (per cent, per mille or
#'   counts); only their proportions are used.
#' @seealso [wind_climate()], [write_tab()], [read_tab()]
#' @export
#' @examples
#' set.seed(1)
#' h <- wind_histogram(stats::rweibull(1000, 2, 7), stats::runif(1000, 0, 360),
#'                     n_sectors = 8)
#' h$sector_values
#' head(h$bin_values)
wind_histogram <- function(speed, direction, n_sectors = 12, bin_width = 1, direction_offset = 0,
                           header = "", latitude = NA_real_, longitude = NA_real_,
                           height = NA_real_) {
  n <- check_wind_steps(speed, direction)
  check_count(n_sectors, "n_sectors", min = 1, max = 360)
  check_scalar(bin_width, "bin_width", min = 0, strict = TRUE)
  check_scalar(direction_offset, "direction_offset")
  speed <- rep_len(as.double(speed), n)
  direction <- rep_len(as.double(direction), n)
  kept <- !is.na(speed) & !is.na(direction)
  speed <- speed[kept]
  sector <- direction_sector(direction[kept], n_sectors, direction_offset)
  bin <- pmax(ceiling(speed / bin_width), 1)
  n_bins <- if (length(bin) == 0) 1L else max(bin)
  counts <- matrix(as.double(tabulate((sector - 1) * n_bins + bin, n_bins * n_sectors)),
                   n_bins, n_sectors)
  new_wind_histogram(header = header, latitude = latitude, longitude = longitude, height = height,
                     n_sectors = as.integer(n_sectors), speed_factor = 1,
                     direction_offset = direction_offset, sector_values = colSums(counts),
                     upper = seq_len(n_bins) * bin_width, bin_values = counts)
}

new_wind_histogram <- function(header, latitude, longitude, height, n_sectors, speed_factor,
                               direction_offset, sector_values, upper, bin_values) {
  structure(list(header = header, latitude = latitude, longitude = longitude, height = height,
                 n_sectors = n_sectors, speed_factor = speed_factor,
                 direction_offset = direction_offset, sector_values = sector_values,
                 upper = upper, bin_values = bin_values),
            class = "wind_histogram")
}

# Sector (1 to n) of each direction, sectors centred on offset + (i - 1) *
# 360 / n, each from half a width before its centre to half a width after.
direction_sector <- function(direction, n, offset = 0) {
  width <- 360 / n
  as.integer(floor(((direction - offset) %% 360 + width / 2) / width) %% n + 1)
}

# Sector centres in [0, 360).
sector_centres <- function(n, offset = 0) (offset + (seq_len(n) - 1) * 360 / n) %% 360

#' @rdname wind_histogram
#' @param x A `"wind_histogram"`.
#' @param ... Not used.
#' @export
print.wind_histogram <- function(x, ...) {
  total <- sum(x$sector_values)
  cat(sprintf("Wind histogram: %d sectors, %d speed bins up to %s m/s", x$n_sectors,
              length(x$upper), format(max(x$upper) * x$speed_factor)))
  if (nzchar(x$header)) cat(sprintf(" (%s)", x$header))
  cat("\n")
  shares <- if (total > 0) 100 * x$sector_values / total else x$sector_values
  table <- data.frame(sector = seq_len(x$n_sectors),
                      direction = sector_centres(x$n_sectors, x$direction_offset),
                      frequency = round(shares, 2))
  names(table)[3] <- "frequency (%)"
  print(table, row.names = FALSE)
  invisible(x)
}

# The sample of sector `s` (or of all sectors with s = NULL) as weighted
# speed intervals, for the Weibull fits: bin j spans (upper[j-1], upper[j]]
# in m/s, weighted by its share of the climate.
histogram_sample <- function(h, s = NULL) {
  upper <- h$upper * h$speed_factor
  lower <- c(0, upper[-length(upper)])
  share <- sector_shares(h)
  within <- bin_shares(h)
  count <- if (is.null(s)) {
    as.vector(within %*% share)
  } else {
    within[, s]
  }
  list(lower = lower, upper = upper, count = count)
}

# Sector shares of the climate, summing to 1 (all 0 for an empty histogram).
sector_shares <- function(h) {
  total <- sum(h$sector_values)
  if (total > 0) h$sector_values / total else h$sector_values * 0
}

# Share of each bin within its sector: each sector's column sums to 1, or is
# 0 for a sector without any wind.
bin_shares <- function(h) {
  totals <- colSums(h$bin_values)
  sweep(h$bin_values, 2, ifelse(totals > 0, totals, 1), "/")
}
