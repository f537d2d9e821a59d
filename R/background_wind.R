#' Background winds from a mast's measured winds
#'
#' The inverse of [site_wind()]: for every time step, the background speed
#' and direction that `site_wind()` turns into the speed and direction
#' measured at a mast. The result goes to [site_wind()] and [wind_map()] as
#' it is, carrying a measured year from the mast to other sites and cells.
#'
#' **How.** [site_wind()] makes the wind vector at a site from the
#' background wind's eastward part \eqn{E} and northward part \eqn{N}
#' through the four unit responses of the basis: in each quadrant of
#' \eqn{(E, N)} this is a 2 x 2 linear map, and for a basis of
#' [wind_basis()] the same one everywhere. Its speed is then the length of
#' the vector after `transfer`, times the sector factor at the vector's
#' direction; its direction (`site_wind(value = "direction")`) is the
#' vector's own. So the measured direction fixes the factor and the
#' transfer's stretch in that direction, the measured speed divided by
#' both gives the length of the vector at the mast, and the linear map of
#' the quadrant that holds the answer gives the background wind back. A
#' round trip through `site_wind()` returns the measured series to about
#' 1e-15 relative.
#'
#' **Gaps and calms.** A time step whose speed or direction is `NA` stays
#' `NA` in both columns. A calm (speed 0) stays a calm: background speed 0,
#' with the background direction that gives the measured direction at the
#' mast (or `NA` where none does), so `site_wind()` gives the calm back with
#' its direction.
#'
#' **What cannot be inverted.** The step is refused, naming the time steps
#' and why, where the forward model loses the information: a sector factor
#' of 0 at the measured direction (every background speed gives a speed 0),
#' a `transfer` that maps the measured direction to a zero vector, or a
#' measured direction that no background wind gives at the mast, or that
#' several do (a flow that turns back on itself at the mast, as in a
#' recirculation behind a steep slope). A calm is never refused for its
#' speed.
#'
#' @param basis A `"wind_basis"` object from [wind_basis()] (or a list of
#'   matrices `u` and `v`, as [site_wind()] takes), holding the mast's site.
#' @param speed Measured wind speeds at the mast (m/s), one per time step;
#'   `NA` for a gap.
#' @param direction Measured wind directions at the mast, degrees clockwise
#'   from north naming where the wind comes from; `NA` for a gap. `speed`
#'   and `direction` have the same length, or one of them has length 1.
#' @param site The mast: a site name of `basis` or a site number. May be
#'   left out when the basis has a single site.
#' @param sector_factors,transfer As for [site_wind()]: the factors and
#'   transfer matrix the forward model applies at the mast. A factor matrix
#'   with one row per site gives the mast's row (by name when named).
#' @return A data frame with one row per time step and columns `speed`
#'   (m/s) and `direction` (degrees clockwise from north, wind from, in
#'   \eqn{[0, 360)}) of the background wind.
#' @seealso [site_wind()] (the forward model), [wind_map()] and
#'   [climate_map()] for maps, [wind_climate()] for the climate of a series.
#' @export
#' @examples
#' # a mast on the crest of a hill, and a site at its foot
#' xy <- expand.grid(x = 1:32, y = 1:32)
#' hill <- matrix(20 * exp(-((xy$x - 16.5)^2 + (xy$y - 16.5)^2) / 30), 32, 32)
#' sites <- data.frame(site = c("mast", "foot"), x = c(165, 100), y = c(165, 165))
#' basis <- wind_basis(hill, sites, modal_setup(n_modes = 3), cell_size = 10)
#'
#' # a measured day at the mast
#' set.seed(1)
#' measured <- data.frame(speed = 6 + rnorm(24), direction = 250 + 20 * rnorm(24))
#' background <- background_wind(basis, measured$speed, measured$direction, site = "mast")
#' head(background)
#'
#' # the same hours at the foot of the hill, and back at the mast
#' winds <- site_wind(basis, background$speed, background$direction)
#' summary(winds[, "foot"])
#' all.equal(unname(winds[, "mast"]), measured$speed)
background_wind <- function(basis, speed, direction, site = NULL, sector_factors = NULL,
                            transfer = NULL) {
  n_sites <- check_wind_basis(basis)
  mast <- mast_row(site, basis$sites, n_sites)
  n_times <- check_wind_steps(speed, direction)
  factors <- NULL
  if (!is.null(sector_factors)) {
    factors <- site_sector_factors(sector_factors, basis$sites, n_sites)[mast, ]
    check_factor_values(factors)
  }
  transfer <- transfer_matrix(transfer)
  response_u <- basis$u[mast, ]
  response_v <- basis$v[mast, ]
  if (!all(is.finite(c(response_u, response_v)))) {
    stop_arg("basis", sprintf("has a missing or infinite response at the mast (site %s)",
                              site_label(basis$sites, mast)),
             hint = "The mast must lie where the flow was solved; check its coordinates.")
  }
  speed <- rep_len(as.double(speed), n_times)
  direction <- rep_len(as.double(direction), n_times)
  invert_mast_wind(speed, direction, response_u, response_v, factors, transfer,
                   site_label(basis$sites, mast))
}

# Row of the mast in the basis, from a name or a number.
mast_row <- function(site, names, n_sites) {
  if (is.null(site)) {
    if (n_sites == 1) return(1L)
    stop_arg("site", sprintf("is needed: the basis has %d sites", n_sites),
             hint = "Name the mast's site, or give its number.")
  }
  if (length(site) != 1 || is.na(site)) stop_arg("site", "must be a single site name or number")
  if (is.character(site)) {
    at <- match(site, as.character(names))
    if (is.na(at)) {
      stop_arg("site", sprintf("is \"%s\", which is not among the basis's sites (%s)", site,
                               if (is.null(names)) "it has none named" else describe_names(names)))
    }
    return(at)
  }
  if (!is.numeric(site) || site != round(site) || site < 1 || site > n_sites) {
    stop_arg("site", sprintf("must be a site name or a number from 1 to %d", n_sites))
  }
  as.integer(site)
}

site_label <- function(names, row) {
  if (is.null(names)) format(row) else sprintf("\"%s\"", as.character(names)[row])
}

# Factors as the wind application accepts them.
check_factor_values <- function(factors) {
  if (!all(is.finite(factors)) || any(factors < 0) || any(factors > 100)) {
    stop_arg("sector_factors", "must be non-negative factors of at most 100 at the mast",
             hint = "Sector factors scale the wind speed: exposure roses give values near 1.")
  }
  invisible(factors)
}

# A transfer matrix as the wind application reads it (a vector of 4 row by
# row), returned as a 2 x 2 matrix; NULL stays NULL.
transfer_matrix <- function(transfer) {
  if (is.null(transfer)) return(NULL)
  check_numeric(transfer, "transfer", len = 4, finite = TRUE)
  if (is.matrix(transfer)) {
    if (!identical(dim(transfer), c(2L, 2L))) stop_arg("transfer", "must be a 2 x 2 matrix")
    return(unname(transfer + 0))
  }
  matrix(as.double(transfer), 2, 2, byrow = TRUE)
}

# The sector factor at directions `d` (degrees), interpolated between the
# sector starts as the wind application interpolates it.
factor_at <- function(d, factors) {
  m <- length(factors)
  x <- m * (d %% 360) / 360
  k <- floor(x)
  frac <- x - k
  lo <- k %% m
  frac * factors[(lo + 1) %% m + 1] + (1 - frac) * factors[lo + 1]
}

# Hour by hour inverse of the forward model at one site. `response_u` and
# `response_v` are the site's responses to unit winds toward east, north,
# west and south.
invert_mast_wind <- function(speed, direction, response_u, response_v, factors, transfer, mast) {
  n <- length(speed)
  out <- data.frame(speed = rep(NA_real_, n), direction = rep(NA_real_, n))
  known <- which(!is.na(speed) & !is.na(direction))
  if (length(known) == 0) return(out)
  s <- speed[known]
  d <- direction[known]
  # unit vector of the measured wind at the mast (toward where it blows)
  unit <- wind_components(d, 1)
  stretch <- rep(1, length(d))
  if (!is.null(transfer)) {
    stretch <- sqrt((transfer[1, 1] * unit$east + transfer[1, 2] * unit$north)^2 +
                      (transfer[2, 1] * unit$east + transfer[2, 2] * unit$north)^2)
  }
  f <- if (is.null(factors)) rep(1, length(d)) else factor_at(d, factors)
  calm <- s == 0
  refuse_lost(known[!calm & f == 0], d[!calm & f == 0], "sector_factors",
              "is 0 at the measured direction", mast,
              "every background speed gives a speed of 0 there, so the speed cannot be recovered",
              "Give factors above 0, or drop these time steps.")
  refuse_lost(known[!calm & f > 0 & stretch == 0], d[!calm & f > 0 & stretch == 0], "transfer",
              "maps the measured direction to a zero vector", mast,
              "no background wind gives a speed there",
              "Give a transfer matrix that keeps every direction (an invertible matrix).")

  # The background wind of unit vector `unit` at the mast, quadrant by
  # quadrant of the background (E, N): in each, the response is linear.
  background <- unit_background(unit$east, unit$north, response_u, response_v)
  bad <- !calm & background$count != 1
  if (any(bad)) {
    none <- bad & background$count == 0
    refuse_lost(known[none], d[none], "direction", "cannot come from any background wind", mast,
                "the flow there never blows from these directions (a flow reversal at the mast)",
                "Choose a mast site where the flow follows the background wind, or drop these time steps.")
    refuse_lost(known[bad], d[bad], "direction", "can come from several background winds", mast,
                "the flow at the mast turns back on itself, so the background is ambiguous",
                "Choose a mast site where the flow follows the background wind, or drop these time steps.")
  }
  # length of the mast wind vector before transfer and factor
  length_at_mast <- ifelse(calm, 0, s / (stretch * f))
  out$speed[known] <- length_at_mast * sqrt(background$east^2 + background$north^2)
  out$speed[known][calm] <- 0
  out$direction[known] <- vector_direction(background$east, background$north)
  out
}

# For unit mast vectors (u, v), the background (E, N) with that response,
# trying the linear map of each quadrant and keeping answers inside their
# quadrant. `count` is the number of distinct answers found (0, 1 or more);
# where it is not 1, `east` and `north` are NA.
unit_background <- function(u, v, response_u, response_v) {
  n <- length(u)
  east <- north <- rep(NA_real_, n)
  count <- integer(n)
  for (q in 1:4) {
    east_col <- if (q %in% c(1, 4)) 1 else 3
    north_col <- if (q %in% c(1, 2)) 2 else 4
    sign_e <- if (east_col == 1) 1 else -1
    sign_n <- if (north_col == 2) 1 else -1
    # the response to background (E, N) in this quadrant is A (E, N)
    a11 <- sign_e * response_u[east_col]
    a12 <- sign_n * response_u[north_col]
    a21 <- sign_e * response_v[east_col]
    a22 <- sign_n * response_v[north_col]
    det <- a11 * a22 - a12 * a21
    if (det == 0 || !is.finite(det)) next
    e <- (a22 * u - a12 * v) / det
    nn <- (a11 * v - a21 * u) / det
    # inside the quadrant, up to rounding on its edges
    slack <- 1e-12 * sqrt(e^2 + nn^2)
    inside <- sign_e * e >= -slack & sign_n * nn >= -slack
    first <- inside & count == 0
    # answers on a shared edge of two quadrants are the same wind
    same <- inside & count > 0 & abs(e - east) <= 1e-9 * sqrt(e^2 + nn^2) &
      abs(nn - north) <= 1e-9 * sqrt(e^2 + nn^2)
    east[first] <- e[first]
    north[first] <- nn[first]
    count[inside & !same] <- count[inside & !same] + 1L
  }
  east[count != 1] <- NA_real_
  north[count != 1] <- NA_real_
  list(east = east, north = north, count = count)
}

# Refuses the time steps `hours` (with measured directions `d`), if any:
# `arg` `problem` at mast `mast` for those steps, because `why`.
refuse_lost <- function(hours, d, arg, problem, mast, why, hint) {
  if (length(hours) == 0) return(invisible())
  shown <- utils::head(seq_along(hours), 5)
  listed <- paste(sprintf("%d (%s degrees)", hours[shown], format(d[shown], digits = 6, trim = TRUE)),
                  collapse = ", ")
  more <- if (length(hours) > 5) sprintf(" and %d more", length(hours) - 5) else ""
  stop_arg(arg, sprintf("%s at the mast (site %s) for %d time step%s, %s%s: %s", problem, mast,
                        length(hours), if (length(hours) == 1) "" else "s", listed, more, why),
           hint = hint)
}
