# modal_flow() in tiles: the site, targets and field of tiled_flow() as
# the "modal_flow" objects a whole-domain solve returns.
tiled_modal_flow <- function(args, site, targets, field, filename, overwrite) {
  source <- args$source
  if (is.null(targets)) {
    at <- grid_position(if (is.null(site)) grid_centre(source) else site, source, "site")
    points <- list(x = at[["x"]], y = at[["y"]], height = args$height, row = at[["row"]],
                   col = at[["col"]])
  } else {
    points <- target_points(targets, source)
  }
  winds <- args$winds
  store <- NULL
  sink <- NULL
  if (field) {
    restore_cache <- small_gdal_cache()
    on.exit(restore_cache(), add = TRUE)
    store <- map_store(source, field_layer_names(nrow(winds)), filename, overwrite)
    on.exit(store$abort(), add = TRUE)
    sink <- function(rows, fields) {
      store$put(rows, unlist(lapply(fields, function(f) {
        list(f$u, f$v, f$w, sqrt(f$u^2 + f$v^2))
      }), recursive = FALSE))
    }
  }
  solved <- tiled_flow(source, args$tiling, winds, args$inputs,
                       points = points[c("row", "col", "height")],
                       cell_height = if (field) args$height, sink = sink)
  tiling <- tiling_summary(args$tiling, solved[[1]]$tiles)
  inputs <- args$inputs
  n_modes <- if (is.null(inputs$setup)) tiling$tile_modes else length(inputs$setup$inverse_scale)
  flows <- lapply(seq_len(nrow(winds)), function(w) {
    out <- solved[[w]]
    sampled <- out$points
    speed <- sqrt(sampled[, 1]^2 + sampled[, 2]^2)
    flow <- list(iterations = out$iterations, relative_residual = out$relative_residual,
                 wind = NULL, boundary_rms = NA_real_, boundary_max = NA_real_)
    flow$wind <- if (is.null(targets)) {
      c(u = sampled[1, 1], v = sampled[1, 2], w = sampled[1, 3], speed = speed[1])
    } else {
      target_wind(points, sampled, speed)
    }
    if (field) {
      s <- out$surface
      flow$surface_residual <- c(rms = sqrt(s[["sum_squares"]] / s[["cells"]]), max = s[["max"]])
    }
    if (is.null(targets)) {
      flow$site <- c(x = points$x, y = points$y)
      flow$height <- args$height
    }
    structure(c(flow, list(direction = winds$direction[w], speed = winds$speed[w],
                           n_modes = n_modes, grid = source[c("x0", "y0", "dx", "dy")],
                           terrain = source$values, dims = grid_dims(source),
                           domain_shape = tiling$tile_domain, inputs = inputs,
                           tiling = tiling)),
              class = "modal_flow")
  })
  if (field) {
    fields <- store$finish()
    if (is.null(filename)) {
      per_wind <- if (is_spat_raster(fields)) {
        lapply(seq_len(nrow(winds)), function(w) {
          layers <- fields[[4 * (w - 1) + 1:4]]
          names(layers) <- c("u", "v", "w", "speed")
          layers
        })
      } else {
        lapply(seq_len(nrow(winds)), function(w) {
          stats::setNames(fields[4 * (w - 1) + 1:4], c("u", "v", "w", "speed"))
        })
      }
      for (w in seq_along(flows)) flows[[w]]$field <- per_wind[[w]]
    } else {
      flows <- attach_file_fields(flows, fields)
    }
  }
  flows
}

# How a flow was tiled, for its print() and for users who want to know:
# tile core and halo, the levels' sizes, the finest level's tiles solved,
# and the domain and modes of a full tile's solve.
tiling_summary <- function(tiling, n_tiles) {
  window <- tiling$size + 2L * tiling$halo
  tile_domain <- domain_shape(window, window)
  list(size = tiling$size, halo = tiling$halo, factor = tiling$factor,
       levels = t(vapply(tiling$levels, function(level) c(level$dims, level$dx), numeric(3))),
       tiles = n_tiles, tile_domain = tile_domain,
       tile_modes = length(grid_scale_heights(tile_domain[1], tile_domain[2], tiling$levels[[1]]$dx)))
}
