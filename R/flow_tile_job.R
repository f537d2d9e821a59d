# One tile of a tiled flow, as a worker runs it: the solve of the tile's
# window, the coarse solve of the same window, and the correction between
# that and the coarser level's flow (see flow_tiles.R). Everything a job
# needs travels in it as plain numbers; it reads nothing else.
#
# A job is a list with
#   window       terrain of the tile's window (matrix, row 1 south), cells of `dx`
#   core         rows and columns of the core within the window: c(r0, r1, c0, c1)
#   points       0-based window positions and heights of points to sample
#                (a matrix with columns row, col, height), or NULL
#   cell_height  height of the field over the core's cells, or NULL
#   core_heights heights at which the whole core is wanted as fields (the
#                coarse levels, for the tiles of the level below), or NULL
#   components   which of the wind's components u, v, w the fields hold
#                (points always have all three)
#   periodic     TRUE for the coarsest level, which is the whole periodic
#                domain made coarse and is solved as one period, as one
#                solve of the whole domain would be
#   coarse       NULL on the coarsest level, else list(window, dx, factor,
#                heights, flows): the coarse terrain of the window and, per
#                wind and per height, the coarser level's flow over it.

tile_job_run <- function(job, winds, inputs) {
  coarse <- job$coarse
  components <- if (is.null(job$components)) c("u", "v", "w") else job$components
  if (is.null(coarse)) {
    return(window_flow(job$window, job$dx, winds, inputs, job$core, job$points,
                       job$cell_height, job$core_heights, periodic = isTRUE(job$periodic),
                       components = components))
  }
  fine_shape <- tile_domain_shape(dim(job$window))
  fine <- window_flow(job$window, job$dx, winds, inputs, job$core, job$points,
                      job$cell_height, job$core_heights, shape = fine_shape,
                      components = components, lee = job$lee)
  # The coarse window is solved on the extent of the tile's own domain, so
  # that both see the same margin and the same longest waves; only then is
  # their difference the tile's missing long waves alone.
  coarse_shape <- pmax(vapply(ceiling(fine_shape / coarse$factor), fft_friendly_size, integer(1)),
                       vapply(dim(coarse$window) + 4L, fft_friendly_size, integer(1)))
  all_cells <- c(1L, nrow(coarse$window), 1L, ncol(coarse$window))
  local <- window_flow(coarse$window, coarse$dx, winds, without_separation(inputs), all_cells,
                       NULL, NULL, coarse$heights, shape = coarse_shape,
                       components = c("u", "v", "w"))
  core_cells <- core_positions(job$core)
  for (w in seq_along(fine)) {
    for (k in seq_along(coarse$heights)) {
      h <- coarse$heights[k]
      coarser <- coarse$flows[[w]][[k]]
      difference <- Map(`-`, coarser, local[[w]]$at_heights[[k]][names(coarser)])
      correct <- function(row, col) {
        interpolate_fields(difference, coarse_position(row, coarse$factor, nrow(coarse$window)),
                           coarse_position(col, coarse$factor, ncol(coarse$window)))
      }
      if (!is.null(job$cell_height) && job$cell_height == h) {
        fine[[w]]$cells <- add_to_fields(fine[[w]]$cells, correct(core_cells$row, core_cells$col))
      }
      if (!is.null(job$points)) {
        at <- which(job$points[, 3] == h)
        if (length(at) > 0) {
          fine[[w]]$points[at, ] <- fine[[w]]$points[at, , drop = FALSE] +
            correct(job$points[at, 1], job$points[at, 2])
        }
      }
      if (!is.null(job$core_heights)) {
        k_fine <- match(h, job$core_heights)
        if (!is.na(k_fine)) {
          fine[[w]]$at_heights[[k_fine]] <- add_to_fields(fine[[w]]$at_heights[[k_fine]],
                                                          correct(core_cells$row, core_cells$col))
        }
      }
    }
    fine[[w]]$coarse_iterations <- local[[w]]$iterations
  }
  fine
}

# The domain a tile's window is solved on: the window and a faded margin of
# a sixteenth of its width on each side (at least 8 cells), at a size the
# FFT likes. A tile needs less margin than one solve of a whole DEM: the
# edge's disturbance reaches only the halo, and whatever the margin leaves
# in the long waves, the coarse window's solve on the same extent takes
# out again.
tile_domain_shape <- function(dims) {
  share <- getOption("pelmarok.tile_margin", 1 / 16)
  vapply(dims, function(n) {
    fft_friendly_size(n + 2L * max(margin_min_cells, as.integer(ceiling(share * n))))
  }, integer(1))
}

# Position of fine cells (0-based along one axis of a window that starts on
# a coarse cell's edge) in the coarse cells' 0-based centres, held inside
# the coarse window.
coarse_position <- function(fine, factor, n_coarse) {
  pmin(pmax((fine + 0.5) / factor - 0.5, 0), n_coarse - 1)
}

# 0-based window positions of a core's cells, row by row from the south.
core_positions <- function(core) {
  rows <- seq.int(core[1], core[2]) - 1
  cols <- seq.int(core[3], core[4]) - 1
  list(row = rep(rows, each = length(cols)), col = rep(cols, times = length(rows)),
       shape = c(length(rows), length(cols)))
}

# Fields (matrices of wind components) plus corrections listed cell by
# cell, row by row from the south, one column per field.
add_to_fields <- function(fields, correction) {
  shape <- dim(fields[[1]])
  for (j in seq_along(fields)) {
    fields[[j]] <- fields[[j]] + matrix(correction[, j], shape[1], shape[2], byrow = TRUE)
  }
  fields
}

# The flow over one window solved as a DEM of its own (or, `periodic`, as
# one period of a periodic grid), for every wind:
# per wind a list with the samples at `points` (u, v, w), the field over
# the core's cells at `cell_height` (`cells`: u, v, w matrices), the fields
# over the core at each of `core_heights` (`at_heights`), the solve's
# iterations and relative residual, and the flow left through the ground
# over the core (`surface`: sum of squares, cells and largest magnitude).
# `lee` is the terrain around the window for the lee envelope (see
# tile_lee_terrain()), or NULL.
window_flow <- function(values, dx, winds, inputs, core, points, cell_height, core_heights,
                        periodic = FALSE, shape = NULL, components = c("u", "v", "w"),
                        lee = NULL) {
  if (is.null(points)) points <- matrix(0, 0, 3)
  grid <- list(values = values, x0 = 0, y0 = 0, dx = dx, dy = dx, raster = NULL)
  domain <- terrain_domain(grid, periodic, shape)
  if (is.null(inputs$setup)) inputs$setup <- domain_setup(domain)
  cells <- core_positions(core)
  n_core <- length(cells$row)
  # points first, then the whole core at each of core_heights
  rows <- c(points[, 1], rep(cells$row, length(core_heights)))
  cols <- c(points[, 2], rep(cells$col, length(core_heights)))
  heights <- c(points[, 3], rep(core_heights, each = n_core))
  request <- list(site = FALSE,
                  points = list(row = rows + domain$row_offset, col = cols + domain$col_offset,
                                height = heights),
                  height = if (is.null(cell_height)) heights[1] else cell_height,
                  cells = NULL, shape = cells$shape)
  # The lee envelope is traced on the whole domain's terrain around the
  # window; its position 0 is the window's `origin`.
  if (!is.null(lee)) {
    request$lee <- list(values = lee$values, user = lee$user,
                        shift = lee$origin - c(domain$row_offset, domain$col_offset))
  }
  if (!is.null(cell_height)) {
    request$cells <- cell_block(seq.int(core[1], core[2]) - 1 + domain$row_offset,
                                seq.int(core[3], core[4]) - 1 + domain$col_offset)
  }
  n_points <- NROW(points)
  lapply(seq_len(nrow(winds)), function(i) {
    wind <- wind_components(winds$direction[i], winds$speed[i])
    solved <- solve_request(domain, wind, inputs, request)
    sampled <- solved$points
    out <- list(points = sampled[seq_len(n_points), , drop = FALSE],
                iterations = solved$out$iterations,
                relative_residual = solved$out$relative_residual)
    out$at_heights <- lapply(seq_along(core_heights), function(k) {
      block <- sampled[n_points + (k - 1) * n_core + seq_len(n_core), , drop = FALSE]
      wind_field(block, cells$shape)[components]
    })
    if (!is.null(cell_height)) {
      out$cells <- wind_field(sampled_to_world(solved$field, domain$slope),
                              cells$shape)[components]
      through <- surface_through_flow(solved$ground, domain, request, wind, inputs)
      out$surface <- c(sum_squares = sum(through^2), cells = length(through),
                       max = max(abs(through)))
    }
    out
  })
}
