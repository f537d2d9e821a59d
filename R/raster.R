# Grid input and output. This file is the one place that knows how maps
# are oriented: inside the package a grid is a matrix whose row 1 is the
# southernmost row and whose columns run east, with (x0, y0) the centre of
# the south-west cell. terra stores rasters north-up, so rows are flipped
# on the way in and again on the way out.

is_spat_raster <- function(x) inherits(x, "SpatRaster")

require_terra <- function() {
  if (!requireNamespace("terra", quietly = TRUE)) {
    pelmarok_abort("Raster input needs the terra package, which is not installed.",
                   hint = "Install terra (Debian: r-cran-terra), or pass a matrix.")
  }
}

flip_rows <- function(m) m[rev(seq_len(nrow(m))), , drop = FALSE]

# Converts a matrix or a single-layer SpatRaster into the package's grid:
# list(values, x0, y0, dx, dy, raster). Geometry arguments apply to
# matrices only; a raster carries its own. A matrix has no units, so its
# cell size (argument `size_arg` of the caller) must be given: a silent
# 1 m cell turns a DEM of 50 m cells into cliffs.
as_grid <- function(x, arg, x0 = NULL, y0 = NULL, dx = NULL, dy = NULL, size_arg = "dx") {
  if (is_spat_raster(x)) {
    require_terra()
    if (!all(vapply(list(x0, y0, dx, dy), is.null, logical(1)))) {
      stop_arg(arg, "is a SpatRaster, which carries its own origin and cell size; do not also give x0, y0, dx or dy")
    }
    check_raster_geometry(x, arg)
    resolution <- terra::res(x)
    extent <- as.vector(terra::ext(x))  # xmin, xmax, ymin, ymax
    values <- flip_rows(terra::as.matrix(x, wide = TRUE))
    grid <- list(values = values,
                 x0 = extent[["xmin"]] + resolution[1] / 2,
                 y0 = extent[["ymin"]] + resolution[2] / 2,
                 dx = resolution[1], dy = resolution[2], raster = x)
  } else {
    if (is.data.frame(x) || !is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
      stop_arg(arg, "must be a numeric matrix (row 1 = southernmost row, columns running east) or a terra SpatRaster")
    }
    if (is.null(dx)) {
      stop_arg(size_arg, sprintf("must be given for a %s matrix: a matrix does not carry its cell size", arg),
               hint = sprintf("Give `%s` in metres (or pass a terra SpatRaster, which carries it).",
                              size_arg))
    }
    # The cell sizes first: the default origin is derived from them, and a
    # bad cell size must be reported as itself, not as a bad origin.
    check_cell_size(dx, size_arg)
    if (is.null(dy)) dy <- dx else check_cell_size(dy, "dy")
    if (is.null(x0)) x0 <- dx / 2
    if (is.null(y0)) y0 <- dy / 2
    for (name in c("x0", "y0")) {
      value <- get(name)
      if (!is.numeric(value) || length(value) != 1 || !is.finite(value)) {
        stop_arg(name, "must be a single finite number",
                 hint = "Give the map coordinate in metres of the centre of the south-west cell.")
      }
    }
    # storage.mode<- copies even a double matrix: the DEM would be held twice
    if (!is.double(x)) storage.mode(x) <- "double"
    grid <- list(values = x, x0 = x0, y0 = y0, dx = dx, dy = dy, raster = NULL)
  }
  # anyNA() stops at the first gap without allocating; counting runs only
  # for the message.
  if (anyNA(grid$values)) stop_missing_cells(arg, sum(is.na(grid$values)))
  grid
}

stop_missing_cells <- function(arg, missing) {
  stop_arg(arg, sprintf("has %.0f missing (NA) cell%s", missing, if (missing == 1) "" else "s"),
           hint = if (arg == "roughness") {
             # Roughness follows land cover, which has edges: a smooth
             # surface between classes is a cover nobody mapped.
             paste("Give the missing cells the roughness length of their land cover (for example",
                   "z0[is.na(z0)] <- 0.03 for open grass, 2e-4 for water), or crop the map to its",
                   "complete part.")
           } else {
             paste("Fill them with fill_gaps(), which fills gaps smoothly from the cells",
                   "around them, or crop the map to its complete part.")
           })
}

# A raster the package can read as one grid in metres: one layer, not in
# longitude and latitude.
check_raster_geometry <- function(x, arg) {
  if (terra::nlyr(x) != 1) {
    stop_arg(arg, sprintf("must have a single layer, not %d; select one with x[[i]]", terra::nlyr(x)))
  }
  project_hint <- paste0(
    "Project it to a metric coordinate system with square cells first, for example ",
    "terra::project(x, \"EPSG:32633\", res = 50) with the UTM zone or national ",
    "grid of the area and the resolution you want in metres.")
  if (isTRUE(terra::is.lonlat(x, perhaps = FALSE, warn = FALSE))) {
    stop_arg(arg, "has longitude/latitude coordinates, but cell sizes and distances must be in metres",
             hint = project_hint)
  }
  if (identical(terra::crs(x), "")) {
    extent <- as.vector(terra::ext(x))
    # Without a CRS the coordinates are taken as metres; an extent that fits
    # the globe's degrees with cells of less than 0.1 is a lon/lat raster
    # whose CRS was lost (cells of 0.1 m over 360 m are not a DEM anyone
    # would mean), and read as metres it would make every slope enormous.
    if (extent[["xmin"]] >= -180 && extent[["xmax"]] <= 360 && extent[["ymin"]] >= -90 &&
        extent[["ymax"]] <= 90 && all(terra::res(x) < 0.1)) {
      stop_arg(arg, paste("has no coordinate reference system and an extent and cells in",
                          "degrees, but cell sizes and distances must be in metres"),
               hint = paste0("If it is longitude/latitude, say so with terra::crs(x) <- ",
                             "\"EPSG:4326\"; then p", substring(project_hint, 2)))
    }
    warn_no_crs(arg)
  }
  invisible(x)
}

# One warning per call of a package function (a raster is checked more than
# once on its way through a call) that a raster without a CRS is read in metres.
warn_no_crs <- function(arg) {
  if (!first_in_call(paste0("no_crs_", arg))) return(invisible())
  warn_plain(sprintf("`%s` has no coordinate reference system: its coordinates are read as metres.",
                     arg),
             hint = paste("Set the raster's CRS, for example terra::crs(x) <- \"EPSG:32633\"",
                          "with the UTM zone or national grid of the area."))
}

check_cell_size <- function(value, arg) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) || value <= 0) {
    stop_arg(arg, sprintf("must be a single positive number, the cell size in metres, not %s",
                          if (is.numeric(value) && length(value) == 1) format(value) else
                            sprintf("a %s of length %d", class(value)[1], length(value))),
             hint = sprintf("Give `%s` as one number in metres, such as 10.", arg))
  }
  invisible(value)
}

# The routine's row-major cell vector: grid row r (0-based) is matrix row
# r + 1, so grid rows increase northward and columns eastward.
terrain_vector <- function(grid) as.vector(t(grid$values))

# Returns `values` (a matrix shaped like the grid, row 1 south, a named
# list of such matrices, or an array of them by layer) as they are, or as a
# SpatRaster with the grid's geometry when the grid came from one.
grid_output <- function(values, grid) {
  if (is.null(grid$raster)) return(values)
  require_terra()
  slices <- is.array(values) && length(dim(values)) == 3
  n_layers <- if (slices) dim(values)[3] else if (is.matrix(values)) 1L else length(values)
  layer <- function(k) {
    if (slices) values[, , k] else if (is.matrix(values)) values else values[[k]]
  }
  # One raster of every layer, filled from one vector of the layers' cells
  # one after another (joining one-layer rasters would copy them all once
  # more).
  out <- terra::rast(grid$raster, nlyrs = n_layers)
  n_cells <- terra::ncell(out)
  cells <- numeric(n_cells * n_layers)
  for (k in seq_len(n_layers)) {
    cells[(k - 1) * n_cells + seq_len(n_cells)] <- as.vector(t(flip_rows(layer(k))))
  }
  terra::values(out) <- cells
  rm(cells)
  if (!is.matrix(values) && !slices && !is.null(names(values))) names(out) <- names(values)
  out
}
