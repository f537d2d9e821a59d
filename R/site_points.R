# Sites given as spatial points: terra SpatVectors and sf points, read into
# the x and y of their geometry and the table of their attributes, with
# their coordinate reference system checked against the map's. sf is
# optional (Suggests), needed only when sf points are given.

is_spatial_points <- function(x) inherits(x, c("SpatVector", "sf", "sfc"))

# list(x, y, attributes (a data frame, one row per point), crs (WKT, "" when
# unknown), kind ("terra" or "sf")).
spatial_point_coordinates <- function(points, arg) {
  if (inherits(points, "SpatVector")) {
    require_terra()
    type <- terra::geomtype(points)
    if (!identical(type, "points")) {
      stop_arg(arg, sprintf("has %s; sites are points", type),
               hint = sprintf("Take a point per feature first, such as terra::centroids(%s).", arg))
    }
    xy <- terra::crds(points)
    if (nrow(xy) != nrow(points)) {
      stop_arg(arg, sprintf("has %d points in %d features: some are multipoints or empty",
                            nrow(xy), nrow(points)),
               hint = sprintf("Give one point per site, such as terra::disagg(%s).", arg))
    }
    attributes <- terra::as.data.frame(points)
    # points without attributes give a table without rows
    if (nrow(attributes) != nrow(xy)) attributes <- data.frame(row.names = seq_len(nrow(xy)))
    return(list(x = unname(xy[, 1]), y = unname(xy[, 2]), attributes = attributes,
                crs = terra::crs(points), kind = "terra"))
  }
  if (!requireNamespace("sf", quietly = TRUE)) {
    pelmarok_abort(sprintf("`%s` are sf points, which need the sf package; it is not installed.",
                           arg),
                   hint = "Install sf (Debian: r-cran-sf), or give the sites as terra::vect() points or a data frame of x and y.",
                   arg = arg, class = "pelmarok_error_argument")
  }
  geometry <- sf::st_geometry(points)
  types <- unique(as.character(sf::st_geometry_type(geometry)))
  if (!identical(types, "POINT")) {
    stop_arg(arg, sprintf("has %s geometries; sites are points", paste(types, collapse = " and ")),
             hint = sprintf("Give one point per site, such as sf::st_centroid(%s).", arg))
  }
  empty <- which(sf::st_is_empty(geometry))
  if (length(empty) > 0) {
    stop_arg(arg, sprintf("has %d empty point%s (the first: row %d)", length(empty),
                          if (length(empty) == 1) "" else "s", empty[1]),
             hint = "Remove them or give them coordinates.")
  }
  xy <- sf::st_coordinates(geometry)
  attributes <- if (inherits(points, "sf")) sf::st_drop_geometry(points) else
    data.frame(row.names = seq_along(geometry))
  crs <- sf::st_crs(geometry)$wkt
  list(x = unname(xy[, 1]), y = unname(xy[, 2]), attributes = as.data.frame(attributes),
       crs = if (is.null(crs) || is.na(crs)) "" else crs, kind = "sf")
}

# Points and the map must be in one coordinate system: the map's
# coordinates are where the points are looked up. Only a map and points
# that both carry a CRS can be compared; without one, coordinates are taken
# as the map's (a matrix map's x0, y0 and cell size define its own).
check_points_crs <- function(points, arg, raster, raster_arg) {
  if (!is_spat_raster(raster) || !nzchar(points$crs)) return(invisible())
  raster_crs <- terra::crs(raster)
  if (!nzchar(raster_crs) || same_crs(points$crs, raster_crs, raster)) return(invisible())
  fix <- if (points$kind == "terra") {
    sprintf("%s <- terra::project(%s, terra::crs(%s))", arg, arg, raster_arg)
  } else {
    sprintf("%s <- sf::st_transform(%s, terra::crs(%s))", arg, arg, raster_arg)
  }
  stop_arg(arg, sprintf("are in %s, but `%s` is in %s", crs_name(points$crs), raster_arg,
                        crs_name(raster_crs)),
           hint = sprintf("Project the points to the map's coordinate system first: %s", fix),
           class = "pelmarok_error_crs")
}

# Two descriptions of one CRS can differ in wording (a GeoTIFF's WKT and
# an EPSG code's, for instance), so beyond identical text the test is what
# matters: the map's corners and centre project onto themselves.
same_crs <- function(a, b, raster) {
  if (identical(a, b)) return(TRUE)
  e <- as.vector(terra::ext(raster))
  probe <- cbind(c(e[["xmin"]], e[["xmax"]], e[["xmin"]], e[["xmax"]], mean(e[1:2])),
                 c(e[["ymin"]], e[["ymin"]], e[["ymax"]], e[["ymax"]], mean(e[3:4])))
  moved <- tryCatch(suppressWarnings(terra::project(probe, b, a)), error = function(e) NULL)
  if (is.null(moved) || any(!is.finite(moved))) return(FALSE)
  scale <- max(abs(probe), 1)
  max(abs(moved - probe)) <= 1e-9 * scale
}

crs_name <- function(wkt) {
  described <- tryCatch(terra::crs(terra::vect(matrix(0, 1, 2), crs = wkt), describe = TRUE),
                        error = function(e) NULL)
  if (is.null(described) || is.na(described$name)) return("another coordinate system")
  if (!is.na(described$code)) sprintf("%s (%s:%s)", described$name, described$authority, described$code)
  else described$name
}

# One site given as c(x, y) or as a single spatial point, as c(x = , y = )
# (anything else is left for the caller's own check of c(x, y)).
single_point <- function(point, arg, raster, raster_arg) {
  if (!is_spatial_points(point)) return(point)
  coordinates <- spatial_point_coordinates(point, arg)
  if (length(coordinates$x) != 1) {
    stop_arg(arg, sprintf("has %d points; it takes one", length(coordinates$x)),
             hint = "For several sites, see the functions that take many (exposure_roses(), targets of modal_flow()).")
  }
  check_points_crs(coordinates, arg, raster, raster_arg)
  c(x = coordinates$x, y = coordinates$y)
}

# The attributes that a result with columns `own` carries, refused when one
# would take the place of such a column. A `site` attribute named the
# sites, so a result's `site` column already holds it. A data frame's other
# columns are carried too, but one named like a result's column is left
# out rather than refused: such tables were taken, columns and all, before
# their columns were carried.
site_attributes <- function(points_table, arg, own) {
  carried <- attr(points_table, "attributes")
  if (is.null(carried)) return(NULL)
  from_columns <- isTRUE(attr(carried, "from_columns"))
  attr(carried, "from_columns") <- NULL
  if ("site" %in% own) carried <- carried[setdiff(names(carried), "site")]
  if (from_columns) carried <- carried[setdiff(names(carried), own)]
  clash <- intersect(names(carried), own)
  if (length(clash) > 0) {
    stop_arg(arg, sprintf("has attribute%s %s, which the result has as a column of its own",
                          if (length(clash) == 1) "" else "s",
                          paste0("`", clash, "`", collapse = ", ")),
             hint = "Rename the attribute, or drop it from the points.")
  }
  carried
}
