#' Site wind speeds for a time series of background winds
#'
#' Turns background winds (speed and direction at the reference height)
#' into wind speeds at a set of sites. The flow over the terrain is linear in
#' the background wind, so the wind at a site is a combination of its
#' responses to four unit background winds, blowing toward east, north, west
#' and south. A background wind with eastward part \eqn{U} and northward part
#' \eqn{V} has the non-negative weights
#' \eqn{(\max(U, 0), \max(V, 0), \max(-U, 0), \max(-V, 0))} on those four
#' responses; [wind_speed()] combines them, optionally scaling each site's
#' speed by a direction-sector factor such as an exposure rose's
#' roughness factor.
#'
#' A site off a cell centre can differ from [wind_map()] at its cell by a
#' few per cent: the basis interpolates the flow between cell centres, and
#' the map gives the centres (see "A site and the map's cell" in
#' [wind_map()]).
#'
#' @param basis A `"wind_basis"` object: the site winds for the four unit
#'   background winds, as made by [wind_basis()], or a list with numeric
#'   matrices `u` and `v` (one row per site, 4 columns: eastward and
#'   northward components of the responses to unit winds toward east,
#'   north, west and south) and optionally `sites` (names).
#' @param speed Numeric vector of background wind speeds (m/s) at the
#'   reference height. A missing value (`NA`, a gap in a measured series)
#'   gives `NA` for that time step.
#' @param direction Numeric vector of background wind directions in degrees
#'   clockwise from north, naming where the wind comes from; `NA` gives `NA`
#'   for that time step. `speed` and `direction` have the same length, or
#'   one of them has length 1 and is used for every time step.
#' @param sector_factors `NULL`, a numeric vector of sector factors shared by
#'   all sites, or a matrix with one row per site (for instance
#'   [rose_matrix()] of [exposure_roses()], one column per rose direction).
#'   When the matrix has row names and the basis has site names, rows are
#'   matched to sites by name (extra rows are ignored); otherwise they are
#'   taken in the basis's site order. Sector `k` of `m` starts at
#'   `k * 360 / m` degrees, the default directions of an exposure rose with
#'   `m` directions; column names (or a vector's names) that are
#'   directions must be exactly these, in this order, and other names are
#'   ignored. The factor is looked up at the direction of the wind at the
#'   site.
#' @param transfer Optional 2 x 2 matrix applied to the site wind vector
#'   (see [wind_speed()]).
#' @param value What to return: `"speed"` (the default) or `"direction"`,
#'   the direction of the wind at each site in degrees clockwise from
#'   north, naming where it comes from, in \eqn{[0, 360)}. This is the
#'   direction of the site wind vector at which the sector factors are
#'   looked up; neither the factors nor `transfer` change it. A calm
#'   background (speed 0) has the direction that its background direction
#'   gives at the site when the wind blows, so a calm keeps its direction;
#'   a site where the wind vanishes has none (`NA`).
#' @return A numeric matrix of wind speeds (m/s), or of directions
#'   (degrees), one row per time step and one column per site.
#' @seealso [wind_basis()], [wind_speed()], [exposure_roses()],
#'   [background_wind()] for the inverse: the background wind from a mast's
#'   measured speed and direction.
#' @export
#' @examples
#' # two sites: one sheltered from the west, one sped up by a ridge
#' basis <- list(u = rbind(c(0.6, 0, -0.6, 0), c(1.3, 0.1, -1.3, -0.1)),
#'               v = rbind(c(0, 0.9, 0, -0.9), c(0.1, 1.1, -0.1, -1.1)),
#'               sites = c("lee", "ridge"))
#' site_wind(basis, speed = c(5, 8, 3), direction = c(270, 250, 10))
#'
#' # with exposure-rose factors per site, 4 sectors (N, E, S, W)
#' factors <- rbind(c(1, 1, 1, 0.7), c(1.05, 1, 1, 1.1))
#' site_wind(basis, speed = c(5, 8, 3), direction = c(270, 250, 10),
#'           sector_factors = factors)
#'
#' # the directions at the sites: the ridge turns the wind
#' site_wind(basis, speed = c(5, 8, 3), direction = c(270, 250, 10),
#'           value = "direction")
site_wind <- function(basis, speed, direction, sector_factors = NULL, transfer = NULL,
                      value = c("speed", "direction")) {
  value <- match_value(value)
  n_sites <- check_wind_basis(basis)
  n_times <- check_wind_steps(speed, direction)
  if (!is.null(sector_factors)) {
    sector_factors <- site_sector_factors(sector_factors, basis$sites, n_sites)
  }

  # Background wind components and their weights on the four unit responses.
  wind <- wind_components(rep_len(direction, n_times), rep_len(speed, n_times))
  east <- wind$east
  north <- wind$north
  weights <- cbind(pmax(east, 0), pmax(north, 0), pmax(-east, 0), pmax(-north, 0))
  if (value == "direction") {
    transfer_matrix(transfer)  # checked as for speeds, though it turns no direction
    return(site_directions(basis, weights, direction, speed, n_times))
  }

  # One call per site: the time steps are the rows, each row's weights are
  # folded into the basis so the routine's own weights are all 1.
  speeds <- vapply(seq_len(n_sites), function(s) {
    u_rows <- weights * rep(basis$u[s, ], each = n_times)
    v_rows <- weights * rep(basis$v[s, ], each = n_times)
    dim(u_rows) <- dim(v_rows) <- c(n_times, 4L)
    wind_speed(u_rows, v_rows, c(1, 1, 1, 1), transfer = transfer,
               sector_factors = if (is.null(sector_factors)) NULL else sector_factors[s, ])
  }, numeric(n_times))
  dim(speeds) <- c(n_times, n_sites)
  colnames(speeds) <- basis$sites
  speeds
}

match_value <- function(value) {
  if (identical(value, c("speed", "direction"))) return("speed")
  if (!is.character(value) || length(value) != 1 || !value %in% c("speed", "direction")) {
    stop_arg("value", "must be \"speed\" or \"direction\"")
  }
  value
}

# A basis as site_wind() reads it: matrices `u` and `v` of 4 columns, one
# row per site. Returns the number of sites.
check_wind_basis <- function(basis) {
  if (!is.list(basis) || is.null(basis$u) || is.null(basis$v)) {
    stop_arg("basis", "must be a wind basis with matrices `u` and `v`",
             hint = "Make one with wind_basis().")
  }
  check_numeric_matrix(basis$u, "basis$u", ncol = 4)
  check_numeric_matrix(basis$v, "basis$v", ncol = 4)
  if (nrow(basis$v) != nrow(basis$u)) stop_arg("basis$v", "must have as many rows as `basis$u`")
  nrow(basis$u)
}

# Directions of the site wind vectors, summed over the four responses in
# the order the wind application sums them. A calm background has no
# vector, so it takes the direction its background direction gives at unit
# speed: a calm measured at a site keeps the direction it came with.
site_directions <- function(basis, weights, direction, speed, n_times) {
  calm <- which(rep_len(speed, n_times) == 0)
  if (length(calm) > 0) {
    unit <- wind_components(rep_len(direction, n_times)[calm], 1)
    weights[calm, ] <- cbind(pmax(unit$east, 0), pmax(unit$north, 0), pmax(-unit$east, 0),
                             pmax(-unit$north, 0))
  }
  n_sites <- nrow(basis$u)
  out <- vapply(seq_len(n_sites), function(s) {
    u <- 0
    v <- 0
    for (j in 1:4) {
      u <- u + weights[, j] * basis$u[s, j]
      v <- v + weights[, j] * basis$v[s, j]
    }
    vector_direction(u, v)
  }, numeric(n_times))
  dim(out) <- c(n_times, n_sites)
  colnames(out) <- basis$sites
  out
}

# Degrees clockwise from north that the wind (u east, v north) comes from,
# in [0, 360); NA where the vector is missing or zero.
vector_direction <- function(u, v) {
  d <- atan2(-u, -v) * 180 / pi
  d <- ifelse(d < 0, d + 360, d)
  d[d >= 360] <- 0
  d[!is.finite(u) | !is.finite(v) | (u == 0 & v == 0)] <- NA_real_
  d
}

#' Site responses to unit background winds from the modal flow solver
#'
#' Solves the terrain flow for a unit background wind blowing toward the
#' east and one blowing toward the north, and samples both at the sites
#' (between cell centres, bilinearly from the four around a site).
#' The flow is linear in the background wind, so the responses to unit
#' winds toward west and south are the negatives of these. The result is
#' the basis that [site_wind()] combines for any background wind.
#'
#' Over terrain with slopes steep enough for the lee shelter of
#' [modal_flow()] (steeper than 0.2 relative to the regional plane,
#' anywhere on the DEM; a DEM solved in tiles is taken as such), a wind
#' and its reverse no longer give the same flow, so the unit winds toward
#' west and south are solved too, and each side has its own lee. A wind
#' between two of these directions gets the two responses mixed by its
#' components, as before; its lee is that mixture of theirs, not an
#' envelope traced along its own direction.
#'
#' The solves are independent and run through the future framework
#' when it is installed: choose how with `future::plan()`.
#'
#' @param terrain Terrain heights, as for [modal_flow()]: a numeric matrix
#'   (row 1 south, columns east) or a terra `SpatRaster`.
#' @param sites The sites: a data frame with columns `x` and `y` (map
#'   coordinates), read by name, a two-column matrix (x, y), or points (a
#'   terra `SpatVector` or sf points) in the terrain's coordinate reference
#'   system (others are refused, with the call that projects them). Sites
#'   are named by a `site` (or `name`) column or attribute, else by the row
#'   names, else numbered from 1; [site_wind()] matches sector factors to
#'   these names.
#' @param setup Modal inputs, see [modal_flow()] and [modal_setup()]; by
#'   default chosen from the grid.
#' @param height Height above the terrain of the site winds (m).
#' @param ... Further arguments of [modal_flow()], such as `cell_size`,
#'   `roughness_length` or `reference_height`. The site winds are those a
#'   mast would see, with the surface layer's speed-ups; `surface_layer =
#'   FALSE` gives pure potential flow, and `separation = FALSE` the flow
#'   without lee shelter. On a DEM too large for one solve
#'   (or with `tile_size`), only the tiles that hold sites are solved, with
#'   the coarse levels of "Large DEMs: tiles" in [modal_flow()].
#' @return An object of class `"wind_basis"`: a list with matrices `u` and
#'   `v` (one row per site; columns the responses to unit winds toward
#'   east, north, west and south), `sites` (names), `x`, `y`, `height`, and
#'   `iterations` (of the two or four solves); for a tiled solve also
#'   `tiling` (see [modal_flow()]); for a data frame with columns besides
#'   `x` and `y`, or points with attributes, `site_attributes`, a data frame
#'   of those columns or attributes with a row per site.
#' @seealso [site_wind()], [modal_flow()]
#' @export
#' @examples
#' xy <- expand.grid(x = 1:32, y = 1:32)
#' hill <- matrix(20 * exp(-((xy$x - 16.5)^2 + (xy$y - 16.5)^2) / 30), 32, 32)
#' sites <- data.frame(site = c("crest", "foot"), x = c(165, 100), y = c(165, 165))
#' basis <- wind_basis(hill, sites, modal_setup(), cell_size = 10)
#' site_wind(basis, speed = c(6, 6), direction = c(270, 180))
wind_basis <- function(terrain, sites, setup = NULL, height = 10, ...) {
  sites <- site_table(sites, "sites", if (is_spat_raster(terrain)) terrain, "terrain")
  check_scalar(height, "height", min = 0, strict = TRUE)
  targets <- data.frame(x = sites$x, y = sites$y, height = height)
  taken <- intersect(names(list(...)), c("direction", "speed", "targets", "site", "field"))
  if (length(taken) > 0) {
    stop_arg(taken[1], "is not an argument of wind_basis(): the basis is the flow for unit winds toward east and north",
             hint = "Give winds to site_wind(), and sites as `sites`.")
  }

  # One modal_flow() call for the unit winds: it checks every argument
  # before any solve and ships the workers plain matrices, never a raster.
  # Over terrain steep enough for the lee envelope, winds toward west and
  # south are solved too (unit_wind_directions()).
  directions <- blaming("targets", "sites", unit_wind_directions(
    modal_flow_arguments(terrain, setup, direction = c(270, 180), speed = 1, height = height,
                         targets = targets, ...)))
  flows <- blaming("targets", "sites",
                   modal_flow(terrain, setup, direction = directions, speed = 1,
                              targets = targets, ...))
  east <- flows[[1]]$wind
  north <- flows[[2]]$wind
  west <- if (length(flows) == 4) flows[[3]]$wind else lapply(east[c("u", "v")], `-`)
  south <- if (length(flows) == 4) flows[[4]]$wind else lapply(north[c("u", "v")], `-`)
  basis <- list(u = cbind(east$u, north$u, west$u, south$u),
                v = cbind(east$v, north$v, west$v, south$v),
                sites = sites$site, x = targets$x, y = targets$y, height = height,
                iterations = stats::setNames(vapply(flows, `[[`, numeric(1), "iterations"),
                                             c("east", "north", "west", "south")[seq_along(flows)]))
  # how a tiled solve was cut (only the tiles that hold sites are solved)
  if (!is.null(flows[[1]]$tiling)) basis$tiling <- flows[[1]]$tiling
  carried <- site_attributes(sites, "sites", character(0))
  if (!is.null(carried)) basis$site_attributes <- carried
  structure(basis, class = "wind_basis")
}
