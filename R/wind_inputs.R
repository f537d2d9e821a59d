# Background wind series and sector factors as users give them.

# Speeds or directions of a time series: numbers, with NA for a gap.
check_wind_series <- function(x, arg, angles = arg == "direction") {
  if (!is.numeric(x) && !(is.logical(x) && all(is.na(x)))) {
    stop_arg(arg, sprintf("must be numeric, not %s", class(x)[1]))
  }
  if (any(is.infinite(x))) {
    stop_arg(arg, sprintf("has an infinite value (the first: element %d)", which(is.infinite(x))[1]),
             hint = "Give finite values, or NA for a gap in the series.")
  }
  if (angles) check_direction_range(x, arg)
  invisible(x)
}

# Directions are degrees; any finite angle names a direction, but past
# about 1e306 its conversion to radians overflows, and values far outside
# 0-360 are a unit or column mix-up long before that.
check_direction_range <- function(direction, arg = "direction") {
  far <- which(abs(direction) > 1e5)
  if (length(far) > 0) {
    stop_arg(arg, sprintf("has an angle of %s degrees (element %d)", format(direction[far[1]]),
                          far[1]),
             hint = "Give directions in degrees clockwise from north, between 0 and 360.")
  }
  invisible(direction)
}

# The common length of two vectors that recycle only when one has length 1:
# lengths 3 and 2 are a mistake, not a pattern.
recycled_length <- function(a, b, arg_a, arg_b) {
  if (length(a) == length(b) || length(b) == 1) return(length(a))
  if (length(a) == 1) return(length(b))
  stop_arg(arg_b, sprintf("has %d values and `%s` has %d", length(b), arg_a, length(a)),
           hint = sprintf("Give `%s` and `%s` the same length, or one of them a single value.",
                          arg_a, arg_b))
}

# Sector factors as one row per basis site: matched by name when both the
# matrix rows and the sites are named, by position otherwise; a vector is
# shared by every site.
site_sector_factors <- function(factors, site_names, n_sites) {
  if (is.data.frame(factors)) factors <- as.matrix(factors)
  if (!is.numeric(factors) || length(factors) < 1) {
    stop_arg("sector_factors", "must be a numeric vector or a matrix with one row per site")
  }
  if (!is.matrix(factors)) {
    # A vector's names are its sectors' directions, held to the same rule as
    # a matrix's column names: a vector named in another order must not
    # have its factors applied to the wrong sectors.
    check_sector_columns(names(factors), "names")
    return(matrix(unname(factors), n_sites, length(factors), byrow = TRUE))
  }
  check_sector_columns(colnames(factors))
  rows <- rownames(factors)
  if (!is.null(rows) && !is.null(site_names)) {
    if (anyDuplicated(rows)) {
      stop_arg("sector_factors", sprintf("has two rows named \"%s\"", rows[anyDuplicated(rows)]),
               hint = "Give every site's row a different name.")
    }
    at <- match(as.character(site_names), rows)
    if (anyNA(at)) {
      lost <- as.character(site_names)[is.na(at)]
      stop_arg("sector_factors", sprintf(
        "has no row for site%s %s of `basis` (its rows are named %s)",
        if (length(lost) == 1) "" else "s", paste0("\"", utils::head(lost, 3), "\"", collapse = ", "),
        describe_names(rows)),
        hint = "Name the rows after the basis's sites, for instance with rose_matrix() of roses for the same sites.")
    }
    return(factors[at, , drop = FALSE])
  }
  if (nrow(factors) != n_sites) {
    stop_arg("sector_factors", sprintf("must have one row per site (%d), not %d",
                                       n_sites, nrow(factors)),
             hint = "Give one row per basis site, or name the rows after the sites.")
  }
  factors
}

# Columns named by direction (as rose_matrix() names them) must be the
# sector starts k * 360 / m in order; other names are left alone.
check_sector_columns <- function(names, what = "columns") {
  if (is.null(names)) return(invisible())
  angles <- suppressWarnings(as.numeric(names))
  if (anyNA(angles)) return(invisible())
  m <- length(angles)
  starts <- (seq_len(m) - 1) * 360 / m
  if (any(abs(angles %% 360 - starts) > 1e-9 * 360)) {
    stop_arg("sector_factors", sprintf(
      "has %s for directions %s, but %d sectors start at %s degrees", what,
      paste(utils::head(names, 6), collapse = ", "), m,
      paste(format(utils::head(starts, 6)), collapse = ", ")),
      hint = "Use roses with the default directions (n_dir equally spaced from 0), in increasing order.")
  }
  invisible()
}

# A series of background winds (or of measured ones) as the functions that
# take one check it: speeds and directions numeric, speeds not negative,
# the two of one length or one of them a single value. Returns the number
# of time steps.
check_wind_steps <- function(speed, direction) {
  check_wind_series(speed, "speed")
  check_wind_series(direction, "direction")
  if (any(speed < 0, na.rm = TRUE)) stop_arg("speed", "must not be negative")
  warn_implausible_speed(speed, direction)
  recycled_length(speed, direction, "speed", "direction")
}

# No wind near the ground has been measured above about 100 m/s (gusts in
# tropical cyclones; ten-minute means stay far below). Faster "speeds" are
# most often directions given as speeds (columns of a mast's table taken in
# another order) or speeds in another unit, so they are flagged, once per
# call.
plausible_wind_speed <- 100

warn_implausible_speed <- function(speed, direction) {
  fastest <- suppressWarnings(max(speed, na.rm = TRUE))
  if (!(fastest > plausible_wind_speed) || !first_in_call("implausible_speed")) {
    return(invisible())
  }
  swapped <- length(direction) > 0 && all(direction >= 0 & direction <= plausible_wind_speed,
                                          na.rm = TRUE)
  warn_plain(
    sprintf("`speed` reaches %s m/s, faster than any wind measured near the ground.",
            format(signif(fastest, 4))),
    hint = paste0(if (swapped) "Are `speed` and `direction` swapped? " else "",
                  "Speeds are in m/s: convert km/h (divide by 3.6) or knots (multiply by 0.514)."))
}
