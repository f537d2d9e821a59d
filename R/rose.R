#' Directional exposure rose of a site on a roughness map
#'
#' For one site on a map of surface roughness lengths, traces three upwind
#' rays per wind direction (the direction and 2.5 degrees to either side),
#' weights the roughness met along each ray by an exponential upwind memory,
#' and returns per direction a roughness factor and a tail weight.
#'
#' **Map orientation.** A `roughness` matrix has row 1 as the southernmost
#' row and columns running east: element `[r, c]` is the cell centred at
#' `x0 + (c - 1) * dx` east and `y0 + (r - 1) * dy` north, so `(x0, y0)` is
#' the centre of the south-west cell. The map covers `x0 - dx / 2` to
#' `x0 + (ncol - 1/2) * dx` and likewise in y. A matrix printed the way the
#' land looks from above (north up) is `roughness[nrow(roughness):1, ]`. A
#' terra `SpatRaster` (stored north-up) is turned around for you and brings
#' its own origin and cell size; `target` is then in the raster's
#' coordinates.
#'
#' **Directions** are degrees clockwise from north and name the side the
#' wind comes from (0 = from the north, 90 = from the east); a direction's
#' rays run upwind from the site. By default there are `n_dir` directions
#' `i * 360 / n_dir`, `i = 0, ..., n_dir - 1`; these are exactly the starts
#' of the `n_dir` direction sectors of [wind_speed()], so
#' `exposure_rose(...)$factor` can be passed as its `sector_factors`.
#'
#' **Physics.** A ray is cut into segments at every cell edge (and at the
#' boundary line); each segment takes the roughness length at its midpoint.
#' With \eqn{z_1} the roughness next to the site, the memory length is
#' \eqn{M = z_1 (h / (0.75 z_1))^{1.25}} (the fetch over which an internal
#' boundary layer grows to the height \eqn{h}; `height` must stay below
#' `blend_height`, above which rougher land would come out windier), and a segment from distance
#' \eqn{a} to \eqn{b} weighs \eqn{e^{-a/M} - e^{-b/M}}; the last segment
#' also takes all the weight beyond the end of the ray. The weighted mean of
#' the log-law ratios \eqn{\ln(h / z_0) / \ln(h_b / z_0)} of the segments,
#' averaged geometrically over the three rays and divided by the ratio of a
#' uniform surface of roughness `z0_ref`, is the direction's `factor`: the
#' wind speed at `height` over the actual upwind land relative to the speed
#' over the reference surface, for the same wind at `blend_height`. Rougher
#' land upwind gives a smaller factor. `tail_weight` is the largest
#' \eqn{e^{-L/M}} of the three rays (ray length \eqn{L}): the share of the
#' memory beyond the traced ray, given to the roughness of its last segment.
#' A large tail weight means the map (or `max_fetch`) is too small for the
#' direction.
#'
#' **Canopies.** Heights are above the ground. Over a canopy of
#' displacement height \eqn{d} the log profile is
#' \eqn{\ln((z - d) / z_0)} (Oke 1987, sect. 2.2; Garratt 1992,
#' sect. 4.2; Raupach 1994), so the rose of
#' a site works at `height - d` and `blend_height - d` over the zero plane
#' of the site's own \eqn{d}: the log-law ratios of every upwind segment
#' and the memory length use those heights, and the factor is still
#' relative to a flat surface of roughness `z0_ref` (no displacement) at
#' `height`. The \eqn{d} of upwind cells is not used: the internal boundary
#' layers that carry the upwind roughness to the site grow from the site's
#' zero plane, and an upwind canopy's drag is in its \eqn{z_0}. A height at
#' or below \eqn{d + z_0} of the site lies within the canopy, where the log
#' profile does not hold, and is refused; so is one whose `height - d` is
#' not above every roughness length the rays can meet. With \eqn{d = 0} the
#' results are those without `displacement`, to the bit.
#'
#' **Map edges.** Without `boundary`, rays stop where they leave the map.
#' With `boundary = c(x = , z0_off_map = , z0_beyond = )`, rays run the full
#' `max_fetch`: every point east of the line `x` (strictly) has roughness
#' `z0_beyond`, on the map or off it, and points off the map west of the
#' line have roughness `z0_off_map` (for instance a coastline with open sea
#' east of it).
#'
#' @param roughness Roughness lengths in metres: a numeric matrix (row 1 is
#'   the southernmost row, columns run east) or a single-layer terra
#'   `SpatRaster` with a projected (metre) coordinate system. Every cell must
#'   be positive and below both `height` and `blend_height`.
#' @param target The site, `c(x, y)` in metres in the map's coordinates (a
#'   named vector `c(x = , y = )` is read by name), or one point (a terra
#'   `SpatVector` or sf point) in the roughness raster's coordinate
#'   reference system. It must lie on the map;
#'   on the map's edge, rays that leave the map at once fail unless
#'   `boundary` is given.
#' @param n_dir Number of equally spaced directions, used when `directions`
#'   is `NULL`: a whole number from 1 to 100000 (the rays of a direction
#'   span 5 degrees, so directions closer than 0.01 degree add nothing).
#'   Many directions are computed a chunk at a time, with the same result
#'   as one pass, so an interrupt (Esc or Ctrl-C) stops the call within
#'   about a tenth of a second.
#' @param directions Optional directions in degrees clockwise from north
#'   (where the wind comes from); used as given, without reduction to
#'   0-360. At most 100000.
#' @param x0,y0 For a matrix: coordinates in metres of the centre of the
#'   south-west cell (`roughness[1, 1]`). Default: `dx / 2` and `dy / 2`, so
#'   the map starts at (0, 0). Not used with a `SpatRaster`.
#' @param dx,dy For a matrix: cell size in metres along x (east) and y
#'   (north); `dx` must be given for a matrix, `dy` defaults to `dx`. Not
#'   used with a `SpatRaster`.
#' @param z0_ref Reference roughness length in metres; a factor of 1 means
#'   the same wind as over a uniform surface of this roughness.
#' @param height Height in metres at which the wind is wanted.
#' @param blend_height Blending height in metres above the ground, where
#'   the wind is taken to be the same over any surface. By default (`NULL`)
#'   60 m for heights up to 20 m and three times `height` above that
#'   (300 m for a 100 m hub), so every height the rose takes lies well
#'   below it. Land cover acts on the wind only below the blending height:
#'   there its roughness sets the log-law profile, and at the blending
#'   height every surface gives the same wind, so a factor tends to 1 as
#'   `height` approaches `blend_height`. Heights at or above it are refused,
#'   since there rougher land would come out windier.
#' @param displacement Displacement height \eqn{d} in metres: where the log
#'   profile of a canopy (forest, town) starts, about two thirds of the
#'   canopy's height. A number for the site, or a map like `roughness` (a
#'   matrix of its shape or a `SpatRaster` on its grid) whose value in the
#'   site's cell is used. `NULL` (the default) is no displacement, unless
#'   `roughness` carries it: the result of [landcover_roughness()] (a
#'   `SpatRaster` with layers `z0` and `d`, or a list of matrices `z0` and
#'   `d`) can be passed as `roughness` as it is. See "Canopies".
#' @param max_fetch Greatest length of an upwind ray, in metres.
#' @param boundary Optional boundary line and off-map roughness,
#'   `c(x = , z0_off_map = , z0_beyond = )` in metres (an unnamed vector is
#'   read in this order).
#' @return A data frame of class `c("exposure_rose", "data.frame")` with one
#'   row per direction and columns `direction` (degrees), `factor` and
#'   `tail_weight` (between 0 and 1). The site is kept in the attribute
#'   `"target"`, its memory length \eqn{M} (metres, from the roughness of
#'   the site's cell) in `"memory_length"`, the map's cell size in
#'   `"cell_size"` and, when it is not 0, the site's displacement height in
#'   `"displacement"`. Over grass (0.03 m) at 10 m, \eqn{M} is about 60 m: on
#'   cells of 100 m the rose sees little more than the site's own
#'   cell and its factors stay near 1 whatever lies upwind; print() says
#'   so.
#' @references
#' Garratt, J. R. (1992). *The Atmospheric Boundary Layer*. Cambridge
#' University Press.
#'
#' Oke, T. R. (1987). *Boundary Layer Climates*, 2nd ed. Methuen.
#'
#' Raupach, M. R. (1994). Simplified expressions for vegetation roughness
#' length and zero-plane displacement as functions of canopy height and
#' area index. *Boundary-Layer Meteorology* 71, 211-216.
#' @seealso [exposure_roses()] for many sites at once; [plot.exposure_rose()];
#'   [wind_speed()] and [site_wind()], whose `sector_factors` the factors can
#'   be.
#' @export
#' @examples
#' # a 2 km x 2 km map of 50 m cells: grass (0.03 m), with forest (1 m) in
#' # the westernmost 500 m
#' z0 <- matrix(0.03, 40, 40)
#' z0[, 1:10] <- 1
#' rose <- exposure_rose(z0, target = c(600, 1000), dx = 50, n_dir = 8)
#' rose
#'
#' # winds from the west come over the forest: a smaller factor
#' rose$factor[rose$direction == 270] < rose$factor[rose$direction == 90]
#'
#' # a site by the east coast: open sea (0.0002 m) east of x = 2000 m, and
#' # grass off the map west of that line
#' exposure_rose(z0, target = c(1950, 1000), dx = 50, n_dir = 8, max_fetch = 5000,
#'               boundary = c(x = 2000, z0_off_map = 0.03, z0_beyond = 0.0002))
#'
#' # a mast in a 20 m forest (z0 = 2 m, d = 13 m), 200 m from its edge:
#' # at 10 m the height is within the canopy and refused; at 40 m the
#' # factors follow how far the forest runs upwind
#' forest <- list(z0 = z0, d = ifelse(z0 == 1, 13, 0))
#' forest$z0[forest$z0 == 1] <- 2
#' try(exposure_rose(forest, target = c(300, 1000), dx = 50, n_dir = 4))
#' exposure_rose(forest, target = c(300, 1000), dx = 50, n_dir = 4, height = 40)
exposure_rose <- function(roughness, target, n_dir = 12, directions = NULL,
                          x0 = NULL, y0 = NULL, dx = NULL, dy = NULL,
                          z0_ref = 0.03, height = 10, blend_height = NULL,
                          max_fetch = 1000, boundary = NULL, displacement = NULL) {
  inputs <- rose_inputs(roughness, displacement, x0, y0, dx, dy, z0_ref, height, blend_height,
                        max_fetch)
  grid <- inputs$grid
  displacement <- inputs$displacement
  profile <- inputs$profile
  site <- check_rose_target(single_point(target, "target", grid$raster, "roughness"), grid)
  dirs <- check_rose_directions(n_dir, directions)
  boundary <- check_rose_boundary(boundary, profile)
  d <- site_displacement(displacement, grid, site[["x"]], site[["y"]])
  check_displaced_heights(grid, profile, boundary, site[["x"]], site[["y"]], d)
  rose <- rose_at(grid, site, dirs, profile, boundary, d)
  if (d != 0) attr(rose, "displacement") <- d
  rose
}

# The native call for one checked site with displacement height d;
# returns the exposure_rose frame.
rose_at <- function(grid, site, dirs, profile, boundary, d = 0) {
  result <- with_routine_errors(
    rose_native(grid$values, grid$x0, grid$y0, grid$dx, grid$dy, site[["x"]], site[["y"]],
                dirs, displaced_profile(profile, d), boundary),
    function(message) explain_ray_failure(message, site)
  )
  rose <- new_exposure_rose(result$direction, result$factor, result$tail_weight, site)
  attr(rose, "memory_length") <- rose_memory_length(grid, site[["x"]], site[["y"]], profile, d)
  attr(rose, "cell_size") <- min(grid$dx, grid$dy)
  rose
}

new_exposure_rose <- function(direction, factor, tail_weight, site) {
  rose <- data.frame(direction = direction, factor = factor, tail_weight = tail_weight)
  attr(rose, "target") <- site
  class(rose) <- c("exposure_rose", "data.frame")
  rose
}

# Native ray failures happen only for sites on the map's edge (or closer to
# it than rounding); say so in the user's terms, keeping the routine's
# sentence.
explain_ray_failure <- function(message, site) {
  where <- sprintf("at target (%s, %s)", format(site[["x"]]), format(site[["y"]]))
  edge <- list(why = "some upwind rays leave the map at once: `target` lies on the map's edge",
               arg = "target",
               hint = "Move `target` inside the map, or give `boundary` for the land beyond it.")
  case <- switch(message,
    "No upwind support" = edge,
    "Ray midpoint outside clipped support" = edge,
    "Insufficient positive ray support" =
      list(why = "`max_fetch` is too short to trace a ray", arg = "max_fetch",
           hint = "Give a `max_fetch` of at least a few cell sizes."),
    list(why = "the routine refused its inputs", arg = NULL,
         hint = "This refusal comes from the routine itself; please report the call that led to it."))
  pelmarok_abort(sprintf("%s %s: %s.", message, where, case$why), hint = case$hint,
                 arg = case$arg, class = "pelmarok_error_routine", routine_message = message)
}

# What every rose function checks first, in this order: the roughness and
# its displacement heights on their grid, then the height profile and the
# grid's cells against it. Returns the grid, the displacement heights
# (NULL, one number or a matrix on the grid) and the profile.
rose_inputs <- function(roughness, displacement, x0, y0, dx, dy, z0_ref, height, blend_height,
                        max_fetch) {
  surface <- rose_surface(roughness, displacement)
  grid <- as_grid(surface$roughness, "roughness", x0 = x0, y0 = y0, dx = dx, dy = dy)
  displacement <- rose_displacement(surface$displacement, grid)
  profile <- check_rose_profile(z0_ref, height, blend_height, max_fetch)
  check_rose_cells(grid, profile)
  list(grid = grid, displacement = displacement, profile = profile)
}

check_rose_profile <- function(z0_ref, height, blend_height, max_fetch) {
  for (name in c("z0_ref", "height", "blend_height", "max_fetch")) {
    value <- get(name)
    # height is checked by now, so the default derived from it is sound
    if (name == "blend_height" && is.null(value)) {
      blend_height <- value <- default_blend_height(height)
    }
    check_scalar(value, name)
    if (value <= 0) stop_arg(name, "must be positive")
  }
  # Below its roughness length a log profile has no wind to compare.
  if (height <= z0_ref) {
    stop_arg("height", sprintf("(%s m) must be greater than `z0_ref` (%s m)", format(height),
                               format(z0_ref)),
             hint = "Heights and roughness lengths are in metres: raise `height` or lower `z0_ref`.")
  }
  if (height >= blend_height) {
    stop_arg("height", sprintf(paste(
      "(%s m) must be below `blend_height` (%s m): the rose compares log profiles below the",
      "height where the wind is the same over any surface, and above it rougher land would",
      "come out windier"), format(height), format(blend_height)),
      hint = "Lower `height` or raise `blend_height` above it.")
  }
  if (blend_height <= z0_ref) {
    stop_arg("blend_height", sprintf("(%s m) must be greater than `z0_ref` (%s m)",
                                     format(blend_height), format(z0_ref)),
             hint = "Heights and roughness lengths are in metres: raise `blend_height` or lower `z0_ref`.")
  }
  list(z0_ref = as.double(z0_ref), height = as.double(height),
       blend_height = as.double(blend_height), max_fetch = as.double(max_fetch),
       limit = min(height, blend_height))
}

map_extent <- function(grid) {
  x_min <- grid$x0 - 0.5 * grid$dx
  y_min <- grid$y0 - 0.5 * grid$dy
  c(x_min = x_min, x_max = ncol(grid$values) * grid$dx + x_min,
    y_min = y_min, y_max = nrow(grid$values) * grid$dy + y_min)
}

check_rose_target <- function(target, grid, arg = "target", which = "") {
  if (!is.numeric(target) || length(target) != 2 || !all(is.finite(target))) {
    stop_arg(arg, "must be two finite numbers, c(x, y)")
  }
  site <- if (all(c("x", "y") %in% names(target))) target[c("x", "y")] else target
  site <- c(x = as.double(site[[1]]), y = as.double(site[[2]]))
  e <- map_extent(grid)
  if (e[["x_min"]] > site[["x"]] || site[["x"]] > e[["x_max"]] ||
      e[["y_min"]] > site[["y"]] || site[["y"]] > e[["y_max"]]) {
    stop_arg(arg, sprintf("%s(%s, %s) lies outside the map, which spans x %s to %s and y %s to %s",
                               which, format(site[["x"]]), format(site[["y"]]), format(e[["x_min"]]),
                               format(e[["x_max"]]), format(e[["y_min"]]), format(e[["y_max"]])))
  }
  site
}

check_rose_directions <- function(n_dir, directions) {
  if (is.null(directions)) {
    check_count(n_dir, "n_dir", min = 1, max = rose_max_directions)
    return(list(n_dir = as.integer(n_dir), directions = NULL))
  }
  if (!is.numeric(directions) || length(directions) < 1 || !all(is.finite(directions))) {
    stop_arg("directions", "must be a non-empty vector of finite angles in degrees")
  }
  if (length(directions) > rose_max_directions) {
    stop_arg("directions", sprintf("has %d angles; a rose takes at most %d", length(directions),
                                   rose_max_directions),
             hint = "Directions closer than 0.01 degree see the same land: give fewer.")
  }
  list(n_dir = length(directions), directions = as.double(directions))
}

check_rose_boundary <- function(boundary, profile) {
  if (is.null(boundary)) return(NULL)
  fields <- c("x", "z0_off_map", "z0_beyond")
  if (!is.numeric(boundary) || length(boundary) != 3 || !all(is.finite(boundary))) {
    stop_arg("boundary", "must be three finite numbers, c(x = , z0_off_map = , z0_beyond = )")
  }
  if (!is.null(names(boundary))) {
    if (!setequal(names(boundary), fields)) {
      stop_arg("boundary", "must be named x, z0_off_map and z0_beyond")
    }
    boundary <- boundary[fields]
  }
  boundary <- as.double(boundary)
  names(boundary) <- fields
  for (name in c("z0_off_map", "z0_beyond")) {
    z <- boundary[[name]]
    if (z < rose_limits$roughness || z >= profile$limit) {
      stop_arg("boundary", sprintf("%s must be from %s m to below %s m (the smaller of `height` and `blend_height`)",
                                   name, format(rose_limits$roughness), format(profile$limit)))
    }
  }
  boundary
}

# The upwind distance over which the rose weighs the land at a site:
# M = z1 (h / (0.75 z1))^1.25 with z1 the roughness of the site's cell, the
# fetch over which an internal boundary layer grows to the height h. When
# it is shorter than a cell, the rose sees little more than that cell.
# Over a canopy h is the height above its zero plane, height - d.
rose_memory_length <- function(grid, x, y, profile, d = 0) {
  z1 <- grid$values[rose_site_cells(grid, x, y)]
  height <- if (all(d == 0)) profile$height else profile$height - d
  z1 * (height / (0.75 * z1))^1.25
}
