# Where maps go: into matrices (or an in-memory raster) shaped like the
# terrain, or into a GeoTIFF written band by band, so that a map larger
# than memory is never whole in the main process.

check_output_file <- function(filename, overwrite, field = TRUE) {
  check_flag(overwrite, "overwrite")
  if (is.null(filename)) return(invisible())
  if (!is.character(filename) || length(filename) != 1 || is.na(filename) || filename == "") {
    stop_arg("filename", "must be a single file name, such as \"wind.tif\"")
  }
  if (!field) {
    stop_arg("filename", "is given without `field = TRUE`: only a field is written to a file",
             "Add field = TRUE, or drop `filename`.")
  }
  require_terra()
  if (file.exists(filename) && !overwrite) {
    stop_arg("filename", sprintf("names a file that exists: %s", filename),
             "Give overwrite = TRUE to replace it, or another name.")
  }
  if (!dir.exists(dirname(filename))) {
    stop_arg("filename", sprintf("is in a folder that does not exist: %s", dirname(filename)),
             "Create the folder first, or write elsewhere.")
  }
  invisible()
}

# GDAL keeps the blocks a process reads and writes in a cache of up to 5 %
# of the machine's memory, which a DEM and a map larger than memory would
# fill. While a tiled flow reads and writes rasters, the cache is held to
# 64 MB (where GDAL has not yet sized it); the returned function restores
# the setting.
small_gdal_cache <- function() {
  if (!requireNamespace("terra", quietly = TRUE)) return(function() invisible())
  old <- terra::getGDALconfig("GDAL_CACHEMAX")
  terra::setGDALconfig("GDAL_CACHEMAX", "64")
  function() terra::setGDALconfig("GDAL_CACHEMAX", if (is.null(old)) "" else old)
}

# A store for maps of `layers` (names) over the grid of `source`, filled by
# bands of whole rows: put(rows, values) with `rows` 1-based from the south
# and `values` a list of band matrices (row 1 south), one per layer.
# finish() returns a named list of matrices (or, for raster terrain, an
# in-memory SpatRaster), or with `filename` the written, file-backed
# SpatRaster. Written files hold 8-byte floats, exactly the values that
# would have been returned in memory. abort() removes a half-written file.
map_store <- function(source, layers, filename = NULL, overwrite = FALSE) {
  dims <- grid_dims(source)
  if (is.null(filename)) {
    maps <- lapply(layers, function(name) matrix(NA_real_, dims[1], dims[2]))
    names(maps) <- layers
    return(list(
      put = function(rows, values) {
        for (k in seq_along(layers)) maps[[k]][rows[1]:rows[2], ] <<- values[[k]]
      },
      finish = function() grid_output(maps, source),
      abort = function() invisible()))
  }
  template <- raster_template(source, length(layers))
  names(template) <- layers
  terra::writeStart(template, filename, overwrite = overwrite,
                    wopt = list(datatype = "FLT8S", names = layers))
  open <- TRUE
  list(
    put = function(rows, values) {
      # northern rows first, a block of rows at a time, so the north-up
      # copies made for the file are small beside the band
      n_rows <- rows[2] - rows[1] + 1L
      block <- max(1L, as.integer(2^20 %/% ncol(values[[1]])))
      for (top in seq(n_rows, 1L, by = -block)) {
        bottom <- max(1L, top - block + 1L)
        north_up <- vapply(values, function(m) as.vector(t(m[top:bottom, , drop = FALSE])),
                           numeric((top - bottom + 1L) * ncol(values[[1]])))
        terra::writeValues(template, north_up, dims[1] - (rows[1] + top - 1L) + 1L,
                           top - bottom + 1L)
      }
    },
    finish = function() {
      open <<- FALSE
      terra::writeStop(template)
      terra::rast(filename)
    },
    abort = function() {
      if (open) {
        try(terra::writeStop(template), silent = TRUE)
        unlink(filename)
      }
    })
}

# An empty raster with the geometry of `source`: a raster's own, or for a
# matrix its cells from x0, y0 and the cell size, without a coordinate
# reference system.
raster_template <- function(source, n_layers) {
  if (!is.null(source$raster)) return(terra::rast(source$raster, nlyrs = n_layers))
  dims <- grid_dims(source)
  terra::rast(nrows = dims[1], ncols = dims[2], nlyrs = n_layers,
              xmin = source$x0 - source$dx / 2, xmax = source$x0 + (dims[2] - 0.5) * source$dx,
              ymin = source$y0 - source$dy / 2, ymax = source$y0 + (dims[1] - 0.5) * source$dy,
              crs = "")
}

# Names of the field layers of each wind: u, v, w, speed; with several
# winds in one file, numbered by wind.
field_layer_names <- function(n_winds) {
  base <- c("u", "v", "w", "speed")
  if (n_winds == 1) return(base)
  as.vector(outer(base, seq_len(n_winds), paste, sep = "_"))
}

# The fields of whole-domain flows as the user gets them: matrices or an
# in-memory raster like the terrain, or layers of one file.
flow_field_output <- function(flows, grid, filename, overwrite) {
  if (is.null(flows[[1]]$field)) return(flows)
  if (is.null(filename)) {
    return(lapply(flows, function(flow) {
      flow$field <- grid_output(flow$field, grid)
      flow
    }))
  }
  store <- map_store(grid, field_layer_names(length(flows)), filename, overwrite)
  on.exit(store$abort())
  store$put(c(1L, nrow(grid$values)), unlist(lapply(flows, function(flow) {
    unname(flow$field[c("u", "v", "w", "speed")])
  }), recursive = FALSE))
  attach_file_fields(flows, store$finish())
}

# Each flow gets its four layers of a written file, named u, v, w, speed.
attach_file_fields <- function(flows, raster) {
  lapply(seq_along(flows), function(i) {
    layers <- raster[[4 * (i - 1) + 1:4]]
    names(layers) <- c("u", "v", "w", "speed")
    flows[[i]]$field <- layers
    flows[[i]]
  })
}
