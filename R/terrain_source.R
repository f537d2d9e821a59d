# A terrain known by its geometry, read by windows.
#
# A DEM too large for memory is never read whole: the tiled flow asks for
# the window of one tile at a time, and the coarse levels are built in one
# pass over bands of rows. A matrix is already in memory and is simply
# indexed; a SpatRaster (in memory or on disk) is read through terra's
# window reads. Windows come back as the package's matrices (row 1 south).

# The geometry of a terrain for the flow: for a matrix, the full grid of
# modal_grid(); for a raster, the same checks and geometry without reading
# a single value (`values` is NULL and `dims` gives rows and columns).
terrain_source <- function(terrain, cell_size, x0, y0) {
  if (!is_spat_raster(terrain)) {
    grid <- modal_grid(terrain, cell_size, x0, y0)
    grid$dims <- dim(grid$values)
    return(grid)
  }
  require_terra()
  if (!all(vapply(list(cell_size, x0, y0), is.null, logical(1)))) {
    stop_arg("terrain", paste("is a SpatRaster, which carries its own origin and cell size;",
                              "do not also give cell_size, x0 or y0"))
  }
  check_raster_geometry(terrain, "terrain")
  resolution <- terra::res(terrain)
  extent <- as.vector(terra::ext(terrain))
  if (!isTRUE(all.equal(resolution[1], resolution[2], tolerance = 1e-9))) {
    stop_arg("terrain", sprintf(paste0(
      "has %s x %s cells; the flow solver needs square cells, so resample it first, ",
      "for example with terra::resample() onto a grid of equal x and y resolution"),
      format(resolution[1]), format(resolution[2])))
  }
  dims <- c(terra::nrow(terrain), terra::ncol(terrain))
  if (any(dims < 3)) stop_arg("terrain", "must have at least 3 rows and 3 columns")
  list(values = NULL, dims = dims, x0 = extent[["xmin"]] + resolution[1] / 2,
       y0 = extent[["ymin"]] + resolution[2] / 2, dx = resolution[1], dy = resolution[2],
       raster = terrain)
}

# The whole grid of a source, read at once (for a solve that fits memory).
source_grid <- function(source) {
  if (!is.null(source$values)) return(source)
  grid <- as_grid(source$raster, "terrain")
  grid$dims <- dim(grid$values)
  grid
}

# Rows and columns of a grid or source.
grid_dims <- function(grid) if (is.null(grid$values)) grid$dims else dim(grid$values)

# Cells rows[1]..rows[2] and cols[1]..cols[2] (1-based, row 1 south) of a
# source as a matrix with row 1 south. Missing values are returned as they
# are; the caller decides.
read_window <- function(source, rows, cols) {
  if (identical(source$kind, "domain")) return(read_domain_window(source, rows, cols))
  if (!is.null(source$values)) {
    return(source$values[rows[1]:rows[2], cols[1]:cols[2], drop = FALSE])
  }
  r <- source$raster
  n_read <- rows[2] - rows[1] + 1L
  n_cols <- cols[2] - cols[1] + 1L
  terra::readStart(r)
  on.exit(terra::readStop(r))
  v <- terra::readValues(r, row = source$dims[1] - rows[2] + 1L, nrows = n_read,
                         col = cols[1], ncols = n_cols)
  flip_rows(matrix(as.double(v), n_read, n_cols, byrow = TRUE))
}
