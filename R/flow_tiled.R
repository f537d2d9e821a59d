# The main process's side of a tiled flow: the coarse levels' terrain, the
# jobs of every level from the coarsest down, and the finest level's
# results, band by band of tiles from the north, handed on as they come.

# Runs the flow of `plan` (flow_tiling()) over `source` for every wind.
#   points       list(row, col, height): 0-based positions on the user's grid
#                and heights of points to sample, or NULL
#   cell_height  height of the field over every cell, or NULL for none
#   sink         with a field, function(rows, fields) taking each band of
#                rows (1-based, row 1 south; the northern bands first) with,
#                per wind, matrices of the `components` (of u, v and w) over
#                the band's rows and all columns
#   components   the wind components the field needs (a wind map needs no
#                w, and what is not carried costs neither work nor memory)
# Returns per wind the samples at the points (a matrix of u, v, w), the
# most iterations and the largest relative residual of the finest tiles'
# solves, and the flow through the ground over the field's cells.
tiled_flow <- function(source, plan, winds, inputs, points = NULL, cell_height = NULL,
                       sink = NULL, components = c("u", "v", "w")) {
  domain <- domain_source(source)
  # points are sampled in all three components, so the coarse levels carry
  # all three for them; so does a field on a tilted regional plane, whose
  # components are turned into the world's frame together
  # (plane_to_world()) and only then dropped to the wanted ones
  if (!is.null(points)) components <- c("u", "v", "w")
  wanted <- components
  level <- all(domain$slope == 0)
  if (!level) components <- c("u", "v", "w")
  f <- plan$factor
  levels <- plan$levels
  n_levels <- length(levels)
  user <- c(domain$row_offset + c(1L, grid_dims(source)[1]),
            domain$col_offset + c(1L, grid_dims(source)[2]))
  if (!is.null(points)) {
    points$row <- points$row + domain$row_offset
    points$col <- points$col + domain$col_offset
  }
  terrain <- vector("list", n_levels)
  terrain[[1]] <- domain
  terrain[[2]] <- list(values = coarse_terrain_from_source(domain, f))
  for (k in seq_len(n_levels)[-(1:2)]) {
    terrain[[k]] <- list(values = coarse_terrain(terrain[[k - 1]]$values, f))
  }
  heights <- unique(c(cell_height, points$height))

  tiles <- lapply(levels[-n_levels], function(level) tile_layout(level$dims, plan$size, plan$halo))
  owner <- if (is.null(points)) integer(0) else point_owners(tiles[[1]], points)
  need <- list(if (!is.null(cell_height)) tiles_meeting(tiles[[1]], user) else
    seq_len(nrow(tiles[[1]])) %in% owner)
  for (k in seq_len(n_levels - 1L)[-1]) {
    marked <- coarse_marks(tiles[[k - 1]][need[[k - 1]], , drop = FALSE], levels[[k]]$dims, f)
    need[[k]] <- tiles_over(tiles[[k]], marked)
  }
  progress <- job_progress(1 + sum(vapply(need, sum, numeric(1))), environment())

  # The coarsest level, whole.
  top <- terrain[[n_levels]]$values
  # The solver's domain is one period of a periodic landscape, and so is
  # its coarse version: solved as such, its flow has the long waves and the
  # periodic domain's mean that one solve of the whole domain has. (A
  # domain side that is not a multiple of the coarsening stretches the
  # coarse period by under a coarse cell; the domain's faded edges make
  # that immaterial.)
  whole <- list(window = top, dx = levels[[n_levels]]$dx, core = c(1L, nrow(top), 1L, ncol(top)),
                core_heights = heights, periodic = TRUE, components = components)
  coarse_inputs <- without_separation(inputs)
  coarser <- lapply(run_tile_jobs(list(whole), winds, coarse_inputs, progress)[[1]], `[[`,
                    "at_heights")

  # The tiled coarse levels, coarsest first: each level's flow over the
  # cells the level below needs, as matrices per wind and height.
  for (k in rev(seq_len(n_levels - 1L)[-1])) {
    chosen <- which(need[[k]])
    empty <- matrix(NA_real_, levels[[k]]$dims[1], levels[[k]]$dims[2])
    level_flow <- lapply(seq_len(nrow(winds)), function(w) {
      lapply(heights, function(h) stats::setNames(rep(list(empty), length(components)),
                                                  components))
    })
    # as many tiles at a time as there are workers, each part's results put
    # in place and dropped before the next is cut
    for (part in split(chosen, ceiling(seq_along(chosen) / parallel_width()))) {
      jobs <- lapply(part, function(t) {
        tile_job(tiles[[k]][t, ], terrain[[k]], levels[[k]]$dx, terrain[[k + 1]]$values,
                 coarser, heights, f, core_heights = heights, components = components)
      })
      done <- run_tile_jobs(jobs, winds, coarse_inputs, progress)
      jobs <- NULL
      for (j in seq_along(part)) {
        tile <- tiles[[k]][part[j], ]
        rows <- tile$core_r0:tile$core_r1
        cols <- tile$core_c0:tile$core_c1
        for (w in seq_len(nrow(winds))) {
          for (h in seq_along(heights)) {
            for (component in components) {
              level_flow[[w]][[h]][[component]][rows, cols] <-
                done[[j]][[w]]$at_heights[[h]][[component]]
            }
          }
        }
      }
      done <- NULL
      release_memory()
    }
    coarser <- level_flow
    level_flow <- NULL
    empty <- NULL
    release_memory()
  }

  # The user's grid: tiles with points, or every tile band by band.
  tiles_1 <- tiles[[1]]
  chosen <- which(need[[1]])
  result <- lapply(seq_len(nrow(winds)), function(w) {
    list(points = matrix(NA_real_, length(points$row), 3), iterations = 0L,
         relative_residual = 0, surface = c(sum_squares = 0, cells = 0, max = 0),
         tiles = length(chosen))
  })
  rounds <- if (is.null(cell_height)) list(chosen) else
    rev(split(chosen, tiles_1$band[chosen]))
  # A round's tiles go out as many at a time as there are workers, and each
  # part's results are put in place and dropped before the next part is
  # cut: the main process holds one band and a few tiles, not every tile of
  # a band twice over.
  per_part <- parallel_width()
  for (round in rounds) {
    rows <- c(max(tiles_1$core_r0[round[1]], user[1]), min(tiles_1$core_r1[round[1]], user[2]))
    band <- if (is.null(cell_height)) NULL else
      empty_band(rows, user[3:4], nrow(winds), components)
    for (part in split(round, ceiling(seq_along(round) / per_part))) {
      jobs <- lapply(part, function(t) {
        at <- which(owner == t)
        tile <- tiles_1[t, ]
        local <- if (length(at) == 0) NULL else
          cbind(points$row[at] - (tile$win_r0 - 1), points$col[at] - (tile$win_c0 - 1),
                points$height[at])
        job <- tile_job(tile, terrain[[1]], levels[[1]]$dx, terrain[[2]]$values, coarser,
                        heights, f, points = local, cell_height = cell_height,
                        components = components)
        if (isTRUE(inputs$separation)) job$lee <- tile_lee_terrain(tile, terrain[[1]], user)
        job
      })
      done <- run_tile_jobs(jobs, winds, inputs, progress)
      jobs <- NULL
      for (w in seq_len(nrow(winds))) {
        for (j in seq_along(part)) {
          out <- done[[j]][[w]]
          at <- which(owner == part[j])
          if (length(at) > 0) result[[w]]$points[at, ] <- out$points
          result[[w]]$iterations <- max(result[[w]]$iterations, out$iterations)
          result[[w]]$relative_residual <- max(result[[w]]$relative_residual,
                                               out$relative_residual)
          if (!is.null(out$surface)) {
            s <- result[[w]]$surface
            result[[w]]$surface <- c(sum_squares = s[["sum_squares"]] + out$surface[["sum_squares"]],
                                     cells = s[["cells"]] + out$surface[["cells"]],
                                     max = max(s[["max"]], out$surface[["max"]]))
          }
        }
      }
      # each tile's cells into the band, in place (a helper function would
      # copy the whole band)
      for (j in seq_along(part)) {
        if (is.null(band)) break
        tile <- tiles_1[part[j], ]
        from <- max(tile$core_c0, user[3])
        to <- min(tile$core_c1, user[4])
        if (from > to) next
        at <- from:to - user[3] + 1L
        keep_rows <- rows[1]:rows[2] - tile$core_r0 + 1L
        keep_cols <- from:to - tile$core_c0 + 1L
        for (w in seq_along(band)) {
          for (name in components) {
            band[[w]][[name]][, at] <- done[[j]][[w]]$cells[[name]][keep_rows, keep_cols]
          }
        }
      }
      done <- NULL
      release_memory()
    }
    if (!is.null(band)) {
      # turned from the frame of the regional plane that every tile's
      # terrain was taken from into the world's, then the band on the
      # user's grid
      if (!level) {
        for (w in seq_len(nrow(winds))) {
          turned <- plane_to_world(band[[w]]$u, band[[w]]$v, band[[w]]$w, domain$slope)
          band[[w]] <- turned[wanted]
        }
      }
      sink(rows - domain$row_offset, band)
      band <- NULL
      release_memory()
    }
  }
  for (w in seq_len(nrow(winds))) {
    result[[w]]$points <- sampled_to_world(result[[w]]$points, domain$slope)
  }
  result
}

# The tiles whose cores meet a block of cells: c(r0, r1, c0, c1).
tiles_meeting <- function(tiles, block) {
  tiles$core_r1 >= block[1] & tiles$core_r0 <= block[2] &
    tiles$core_c1 >= block[3] & tiles$core_c0 <= block[4]
}

# One job (see tile_job_run()) for a tile of a level, with the coarser
# level's terrain and flow over the tile's window.
tile_job <- function(tile, terrain, dx, coarse_values, coarser, heights, factor,
                     points = NULL, cell_height = NULL, core_heights = NULL,
                     components = c("u", "v", "w")) {
  rows <- coarse_range(tile$win_r0, tile$win_r1, factor)
  cols <- coarse_range(tile$win_c0, tile$win_c1, factor)
  cut <- function(m) m[rows[1]:rows[2], cols[1]:cols[2], drop = FALSE]
  list(window = read_window(terrain, c(tile$win_r0, tile$win_r1), c(tile$win_c0, tile$win_c1)),
       dx = dx,
       core = c(tile$core_r0, tile$core_r1, tile$core_c0, tile$core_c1) -
         rep(c(tile$win_r0, tile$win_c0), each = 2) + 1L,
       points = points, cell_height = cell_height, core_heights = core_heights,
       components = components,
       coarse = list(window = cut(coarse_values), dx = dx * factor, factor = factor,
                     heights = heights,
                     flows = lapply(coarser, function(per_height) {
                       lapply(per_height, function(fields) lapply(fields, cut))
                     })))
}

# Runs tile jobs through the future framework, one future each. The
# option pelmarok.tile_order = "reverse" submits them in reverse order, to
# check that the order does not matter; results come back in job order.
run_tile_jobs <- function(jobs, winds, inputs, progress) {
  order <- seq_along(jobs)
  if (identical(getOption("pelmarok.tile_order"), "reverse")) order <- rev(order)
  done <- pelmarok_lapply(jobs[order], tile_job_run, winds = winds, inputs = inputs,
                          one_job_each = TRUE, progress = progress)
  done[order] <- done
  done
}

# Per wind, the fields of a band of tiles put together over all columns.
# Per wind, zero matrices of the components over the domain's rows
# rows[1] to rows[2] and columns cols[1] to cols[2] (the user's grid).
empty_band <- function(rows, cols, n_winds, components) {
  n_rows <- rows[2] - rows[1] + 1L
  n_cols <- cols[2] - cols[1] + 1L
  lapply(seq_len(n_winds), function(w) {
    lapply(stats::setNames(components, components), function(name) matrix(0, n_rows, n_cols))
  })
}

# The garbage of a band or a part (tile results, copies made on the way to
# a file) is hundreds of megabytes on a large DEM. R collects it only when
# its heap has grown enough, so without a collection here the main process
# would carry the garbage of several bands at once.
release_memory <- function() invisible(gc(verbose = FALSE))

# How many jobs the current plan runs at once (8 when it cannot say).
parallel_width <- function() {
  if (!requireNamespace("future", quietly = TRUE)) return(1L)
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) 8L else max(1L, as.integer(workers))
}

# The tile whose core holds each point's cell (the cell at or south-west of
# the point; the bilinear sample also reads the next row and column, which
# lie in the tile's window).
point_owners <- function(tiles, points) {
  row <- floor(points$row) + 1
  col <- floor(points$col) + 1
  vapply(seq_along(row), function(i) {
    which(tiles$core_r0 <= row[i] & tiles$core_r1 >= row[i] &
            tiles$core_c0 <= col[i] & tiles$core_c1 >= col[i])[1]
  }, integer(1))
}

# The coarse cells under the windows of some tiles, as a logical matrix.
coarse_marks <- function(tiles, dims, factor) {
  marked <- matrix(FALSE, dims[1], dims[2])
  for (t in seq_len(nrow(tiles))) {
    rows <- coarse_range(tiles$win_r0[t], tiles$win_r1[t], factor)
    cols <- coarse_range(tiles$win_c0[t], tiles$win_c1[t], factor)
    marked[rows[1]:rows[2], cols[1]:cols[2]] <- TRUE
  }
  marked
}
