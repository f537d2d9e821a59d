# wind_map() in tiles: each band of tiles' unit-wind fields becomes speeds
# (and, with a roughness map, exposure factors for the band's rows) and
# goes straight into the result, in memory or into a file, so a map larger
# than memory is never whole in the main process.
tiled_wind_map <- function(args, speed, direction, roughness, height, rose, hours, filename,
                           overwrite) {
  source <- args$source
  layers <- if (hours) as.character(seq_along(speed)) else "speed"
  restore_cache <- small_gdal_cache()
  on.exit(restore_cache(), add = TRUE)
  store <- map_store(source, layers, filename, overwrite)
  on.exit(store$abort(), add = TRUE)
  steps <- NA
  # A band's speeds cost one pass over its cells per distinct direction.
  # For a few directions that is less than shipping the band's fields to
  # the workers and back, which the tiles keep busy anyway.
  here <- length(unique(direction[!is.na(direction) & !is.na(speed)])) <= 16
  sink <- function(rows, fields) {
    factors <- if (is.null(roughness)) NULL else band_map_factors(roughness, source, rows, height, rose)
    speeds <- wind_map_speeds(fields[[1]][c("u", "v")], fields[[2]][c("u", "v")], speed,
                              direction, factors, hours, in_process = here,
                              opposite = opposite_fields(lapply(fields, `[`, c("u", "v"))))
    steps <<- attr(speeds, "steps")
    n_rows <- rows[2] - rows[1] + 1L
    store$put(rows, if (hours) {
      lapply(seq_len(ncol(speeds)), function(t) matrix(speeds[, t], n_rows))
    } else {
      attributes(speeds) <- NULL
      dim(speeds) <- c(n_rows, length(speeds) %/% n_rows)
      list(speeds)
    })
  }
  solved <- tiled_flow(source, args$tiling, args$winds, args$inputs, cell_height = height,
                       sink = sink, components = c("u", "v"))
  out <- store$finish()
  if (is_spat_raster(out)) return(out)
  if (hours) {
    # one copy of the maps beside the list, not two (array() would copy)
    shape <- c(dim(out[[1]]), length(out))
    out <- unlist(out, use.names = FALSE)
    dim(out) <- shape
  } else {
    out <- out[[1]]
  }
  attr(out, "x") <- source$x0 + (seq_len(ncol(out)) - 1) * source$dx
  attr(out, "y") <- source$y0 + (seq_len(nrow(out)) - 1) * source$dy
  attr(out, "steps") <- steps
  attr(out, "iterations") <- vapply(solved, `[[`, numeric(1), "iterations")
  out
}

# Exposure factors of the cells of rows rows[1]..rows[2] (all columns) as a
# cells x sectors matrix: exposure_map() on the band and a margin of
# `max_fetch` around it, which holds every ray a cell of the band traces.
band_map_factors <- function(roughness, grid, rows, height, rose) {
  fetch <- if (is.null(rose$max_fetch)) formals(exposure_map)$max_fetch else rose$max_fetch
  margin <- as.integer(ceiling(fetch / grid$dy)) + 2L
  n_rows <- grid_dims(grid)[1]
  window <- c(max(1L, rows[1] - margin), min(n_rows, rows[2] + margin))
  band_rows <- function(layer) {
    if (is_spat_raster(layer)) {
      read_window(list(raster = layer, dims = grid_dims(grid)), window, c(1L, grid_dims(grid)[2]))
    } else {
      layer[window[1]:window[2], , drop = FALSE]
    }
  }
  cells <- band_rows(roughness)
  # a map of displacement heights is cut like the roughness
  if (is.matrix(rose$displacement) || is_spat_raster(rose$displacement)) {
    rose$displacement <- band_rows(rose$displacement)
  }
  factors <- do.call(exposure_map, c(list(cells, height = height, x0 = grid$x0,
                                          y0 = grid$y0 + (window[1] - 1) * grid$dy,
                                          dx = grid$dx, dy = grid$dy), rose))
  keep <- rows - window[1] + 1L
  band <- factors[keep[1]:keep[2], , , drop = FALSE]
  matrix(as.vector(band), prod(dim(band)[1:2]))
}
