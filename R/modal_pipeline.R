# The way of one background wind through the flow solver, in one direction:
#
#   user grid -> domain (terrain.R: detrended, with margin)
#     -> one routine call that samples what is needed on the domain
#     -> domain_field_rows(): the surface-layer step on the disturbance
#        over the whole domain (surface_layer.R: what a mast sees)
#     -> sampling at the user's site, targets or cells
#     -> the wind turned from the level plane's frame into the world's
#        (plane_to_world(): the climb over the regional plane).
#
# Positions in a request are already in domain cells; results come back on
# the user's own points and cells.

# What modal_flow() asks of every wind: the site or the targets, and the
# user's cells when a field is wanted, all as 0-based domain positions.
flow_request <- function(grid, domain, site, targets, height, field) {
  if (is.null(targets)) {
    at <- grid_position(if (is.null(site)) grid_centre(grid) else site, grid, "site")
    points <- list(x = at[["x"]], y = at[["y"]], height = height, row = at[["row"]],
                   col = at[["col"]])
  } else {
    points <- target_points(targets, grid)
  }
  points$row <- points$row + domain$row_offset
  points$col <- points$col + domain$col_offset
  cells <- NULL
  if (field) {
    shape <- dim(grid$values)
    cells <- cell_block((seq_len(shape[1]) - 1) + domain$row_offset,
                        (seq_len(shape[2]) - 1) + domain$col_offset)
  }
  list(site = is.null(targets), points = points, height = height, cells = cells,
       shape = dim(grid$values),
       user = c(domain$row_offset + c(1L, nrow(grid$values)),
                domain$col_offset + c(1L, ncol(grid$values))))
}

# The cells of a field: every one of the 0-based domain `cols` in each of
# the 0-based domain `rows`, row by row from the south. Kept as the two
# axes, not as a row per cell: a table of the cells would be as large as
# the field and held through the solve. Where cells must be sampled at
# heights of their own (under the lee envelope), the block is replaced by
# that table (row, column, height; cell_table()), which the functions
# below take as well.
cell_block <- function(rows, cols) list(rows = rows, cols = cols)

cell_count <- function(block) {
  if (is.matrix(block)) nrow(block) else length(block$rows) * length(block$cols)
}

# The block's cells one by one, in its order: their rows and columns; with
# `part`, of the cells at those positions in the order only.
cell_positions <- function(block, part = NULL) {
  if (is.matrix(block)) {
    if (is.null(part)) return(list(row = block[, 1], col = block[, 2]))
    return(list(row = block[part, 1], col = block[part, 2]))
  }
  width <- length(block$cols)
  if (is.null(part)) {
    return(list(row = rep(block$rows, each = width),
                col = rep(block$cols, times = length(block$rows))))
  }
  list(row = block$rows[(part - 1L) %/% width + 1L], col = block$cols[(part - 1L) %% width + 1L])
}

# Positions 1..n in consecutive runs of at most `size`: a computation cell
# by cell over a field's cells done run by run holds temporaries of a run,
# which the C library serves again and again from memory it already has,
# instead of grid-sized ones that are fresh pages every time.
index_runs <- function(n, size = 2^16) {
  if (n == 0) return(list())
  starts <- seq(1, n, by = size)
  lapply(starts, function(first) first:min(n, first + size - 1))
}

# The block's cells as batch targets at `height` (a table keeps its own).
cell_targets <- function(block, height) {
  if (is.matrix(block)) return(block)
  at <- cell_positions(block)
  cbind(at$row, at$col, height)
}

# Whether the disturbance is needed over the whole domain before sampling.
# Only the surface-layer step (domain_field_rows()) needs that; without
# it, the routine samples the requested points directly, which is far
# cheaper.
uses_domain_field <- function(inputs) isTRUE(inputs$surface_layer)

# One solve of a request for one wind (components east, north): what
# sample_domain_field() or sample_points() returns, with the wind at the
# points turned into the world's frame (the callers turn the field's).
# In the lee of steep slopes the points and cells are sampled lower, under
# the separation envelope (lee_separation.R), and are turned with the wind
# they have there: the background at the asked height climbs the plane,
# and the shelter's slower wind less.
solve_request <- function(domain, wind, inputs, request) {
  lee <- lee_request(domain, wind, inputs, request, uses_domain_field(inputs))
  sampled <- if (is.null(lee)) request else lee$request
  solved <- if (uses_domain_field(inputs)) {
    sample_domain_field(domain, wind, inputs, sampled)
  } else {
    sample_points(domain, wind, inputs, sampled)
  }
  if (!is.null(lee)) solved <- lee_combine(solved, lee)
  solved$points <- sampled_to_world(solved$points, domain$slope)
  solved
}

# One background wind through the pipeline; returns a "modal_flow".
modal_flow_one <- function(i, grid, domain, winds, inputs, request) {
  wind <- wind_components(winds$direction[i], winds$speed[i])
  solved <- solve_request(domain, wind, inputs, request)
  points <- request$points
  sampled <- solved$points
  flow <- list(iterations = solved$out$iterations,
               relative_residual = solved$out$relative_residual,
               wind = NULL, boundary_rms = NA_real_, boundary_max = NA_real_)
  if (!is.null(solved$out$boundary_rms)) {
    flow$boundary_rms <- solved$out$boundary_rms
    flow$boundary_max <- solved$out$boundary_max
  }
  speed <- sqrt(sampled[, 1]^2 + sampled[, 2]^2)
  flow$wind <- if (request$site) {
    c(u = sampled[1, 1], v = sampled[1, 2], w = sampled[1, 3], speed = speed[1])
  } else {
    target_wind(points, sampled, speed)
  }
  if (!is.null(request$cells)) {
    flow$field <- wind_field(sampled_to_world(solved$field, domain$slope), request$shape)
    flow$surface_residual <- surface_residual(solved$ground, domain, request, wind, inputs)
  }
  if (request$site) {
    flow$site <- c(x = points$x, y = points$y)
    flow$height <- request$height
  }
  structure(c(flow, list(direction = winds$direction[i], speed = winds$speed[i],
                         n_modes = length(inputs$setup$inverse_scale),
                         grid = grid[c("x0", "y0", "dx", "dy")], terrain = grid$values,
                         domain_shape = domain$shape, inputs = inputs)),
            class = "modal_flow")
}

# Domains of this many cells or more are worth a collection before a solve.
large_domain_cells <- 2^20

# A collection on a domain of `n_cells` if it is large: R lets grid-sized
# garbage pile up to several times the live data before it collects by
# itself, and beside the solver or the samples of every height that
# garbage would set the peak.
release_on_large_domain <- function(n_cells) {
  if (n_cells >= large_domain_cells) release_memory()
}

# The routine, once, on the domain.
domain_call <- function(domain, wind, inputs, ...) {
  # The solver's memory is its own, which R does not count: garbage that R
  # has not collected yet (the checks' and the lee envelope's grid-sized
  # temporaries) would stay resident beside it. On a large domain a
  # collection first costs little against the solve.
  release_on_large_domain(length(domain$terrain))
  modal_call(domain$terrain, domain$shape, domain$dx, inputs$setup, wind = wind,
             roughness_length = inputs$roughness_length,
             reference_height = inputs$reference_height, tolerance = inputs$tolerance,
             max_iterations = inputs$max_iterations, ...)
}

# The routine samples the points (and the user's cells) itself: its point
# sample for a lone site, else its batch.
sample_points <- function(domain, wind, inputs, request) {
  points <- request$points
  if (request$site && is.null(request$cells)) {
    out <- domain_call(domain, wind, inputs, sample_height = points$height,
                       sample_row = points$row, sample_col = points$col)
    return(list(out = out, points = matrix(out$target, 1, 3)))
  }
  cells <- if (!is.null(request$cells)) cell_targets(request$cells, request$height)
  batch <- rbind(cbind(points$row, points$col, points$height), cells,
                 if (!is.null(cells)) cbind(cells[, 1:2, drop = FALSE], surface_height))
  rm(cells)
  out <- domain_call(domain, wind, inputs, sample_height = request$height, sample_row = 0,
                     sample_col = 0, targets = batch)
  n_points <- length(points$row)
  result <- list(out = out, points = out$targets[seq_len(n_points), , drop = FALSE])
  if (!is.null(request$cells)) {
    n_cells <- cell_count(request$cells)
    result$field <- out$targets[n_points + seq_len(n_cells), , drop = FALSE]
    result$ground <- out$targets[n_points + n_cells + seq_len(n_cells), , drop = FALSE]
  }
  result
}

# The routine samples the whole domain at every requested height; the
# disturbance passes through the surface-layer step and is then interpolated
# at the points as the routine would (bilinearly between the four cells
# around each point) and read at the user's cells.
#
# Only what is read is formed: the surface-layer step needs the whole
# domain's u and v at a height, but its result is wanted on the rows of
# the points' corners and of the user's cells only (two rows for a site),
# and u, v and w are added up on those rows alone. Each height is done and
# dropped before the next.
sample_domain_field <- function(domain, wind, inputs, request) {
  points <- request$points
  cells <- request$cells
  heights <- unique(c(points$height, if (!is.null(cells)) request$height))
  shape <- domain$shape
  n_cells <- shape[1] * shape[2]
  batch <- domain_targets(shape, heights, cells)
  out <- domain_call(domain, wind, inputs, sample_height = heights[1], sample_row = 0,
                     sample_col = 0, targets = batch)
  rm(batch)
  sampled <- out$targets
  result <- list(out = out["iterations"], points = matrix(0, length(points$row), 3))
  result$out$relative_residual <- out$relative_residual
  rm(out)
  cell_rows <- if (!is.null(cells)) cells$rows
  release_on_large_domain(n_cells)
  # what the surface-layer step's factors share across the heights
  spectrum <- if (isTRUE(inputs$surface_layer)) {
    surface_layer_spectrum(shape, domain$dx, inputs$roughness_length, wind)
  }
  for (k in seq_along(heights)) {
    # the batch, and each height's transforms, leave grid-sized garbage
    # that R would let pile up beside the routine's samples
    release_on_large_domain(n_cells)
    at <- which(points$height == heights[k])
    with_cells <- !is.null(cells) && request$height == heights[k]
    corners <- if (length(at) > 0) interpolation_rows(points$row[at], shape[1])
    rows <- sort(unique(c(corners, if (with_cells) cell_rows))) + 1
    f <- domain_field_rows(sampled, (k - 1) * n_cells, shape, rows, heights[k], domain, wind,
                           inputs, spectrum)
    if (length(at) > 0) {
      result$points[at, ] <- interpolate_fields(f, points$row[at], points$col[at], shape[1])
    }
    if (with_cells) {
      field <- matrix(0, cell_count(cells), 3)
      for (part in index_runs(cell_count(cells))) {
        at <- cell_positions(cells, part)
        index <- cbind(f$row_map[at$row + 1], at$col + 1)
        field[part, ] <- c(f$u[index], f$v[index], f$w[index])
      }
      result$field <- field
      rm(field)
    }
    rm(f)
  }
  if (!is.null(cells)) {
    result$ground <- sampled[length(heights) * n_cells + seq_len(cell_count(cells)), ,
                             drop = FALSE]
  }
  result
}

# The batch of sample_domain_field(): every domain cell at each height,
# then the user's cells at surface_height (the ground, when there are
# cells), as one n x 3 matrix. Each height's cells run column by column
# from the south-west, the order of an R matrix of the domain (row 1
# south), so that a height's sample of a component is one contiguous run
# of the routine's result, a matrix as it stands. It is filled in place a
# column (or a block of cells) at a time: built from whole columns, its
# pieces (as large as the batch together) would be garbage that R has not
# collected yet while the routine solves beside them.
#
# The batch is held through the whole solve, beside the solver's own
# memory. When every value in it is a whole number (no ground, whole
# heights), it is an integer matrix, half the size: the routine converts
# its targets to double only after the solve, when the solver's work
# vectors are gone, and the values it then reads are the same.
domain_targets <- function(shape, heights, cells) {
  n_rows <- shape[1]
  n_cols <- shape[2]
  n_cells <- n_rows * n_cols
  n_ground <- if (is.null(cells)) 0 else cell_count(cells)
  total <- length(heights) * n_cells + n_ground
  whole <- n_ground == 0 && all(heights == round(heights) & heights <= .Machine$integer.max)
  batch <- if (whole) integer(3 * total) else numeric(3 * total)
  if (whole) heights <- as.integer(heights)
  rows <- seq_len(n_rows) - 1L
  for (k in seq_along(heights)) {
    start <- (k - 1) * n_cells
    for (c in seq_len(n_cols)) {
      at <- start + (c - 1) * n_rows + seq_len(n_rows)
      batch[at] <- rows
      batch[total + at] <- c - 1L
      batch[2 * total + at] <- heights[k]
    }
  }
  if (n_ground > 0) {
    start <- length(heights) * n_cells
    width <- length(cells$cols)
    for (i in seq_along(cells$rows)) {
      at <- start + (i - 1) * width + seq_len(width)
      batch[at] <- cells$rows[i]
      batch[total + at] <- cells$cols
      batch[2 * total + at] <- surface_height
    }
  }
  dim(batch) <- c(total, 3L)
  batch
}

# 0-based rows of the bilinear corners of points at 0-based `row`s.
interpolation_rows <- function(row, n_rows) {
  r0 <- floor(row)
  unique(c(r0, pmin(r0 + 1, n_rows - 1)))
}

# The wind at one height on the 1-based domain `rows`: background plus the
# disturbance after the surface-layer step, as matrices of those rows and
# every column, with `row_map` taking a domain row to its row in them. The
# routine's sample of the height starts after `offset` rows of `sampled`,
# in domain_targets()' order; `spectrum` is the wind's
# surface_layer_spectrum() when the step is on.
domain_field_rows <- function(sampled, offset, shape, rows, height, domain, wind, inputs,
                              spectrum) {
  n_cells <- shape[1] * shape[2]
  whole <- if (length(rows) == shape[1]) NULL else rows
  # a component's sample as a matrix of every domain cell, or of `rows`
  # (shaped in place: matrix() would copy it)
  take <- function(column, rows = NULL) {
    first <- (column - 1) * nrow(sampled) + offset
    if (is.null(rows)) {
      values <- sampled[(first + 1):(first + n_cells)]
      dim(values) <- shape
    } else {
      values <- sampled[first + rows + rep((seq_len(shape[2]) - 1) * shape[1],
                                           each = length(rows))]
      dim(values) <- c(length(rows), shape[2])
    }
    values
  }
  profile <- wind_profile(height, inputs)
  background <- c(wind[[1]] * profile, wind[[2]] * profile)
  if (isTRUE(inputs$surface_layer)) {
    scaled <- surface_profile(height, inputs)
    gain <- scaled * surface_layer_gain(shape, domain$dx, height, inputs$roughness_length,
                                          wind, spectrum)
    gain[, self_conjugate_columns(shape)] <- hermitian_columns(gain)
    release_on_large_domain(n_cells)
    amplified <- amplify_disturbance(horizontal_pair(take(1) - background[1],
                                                     take(2) - background[2]),
                                     gain, whole, background)
    rm(gain)
    u <- amplified$u
    v <- amplified$v
    rm(amplified)
    w <- scaled * take(3, whole)
  } else {
    u <- background[1] + (take(1, whole) - background[1])
    v <- background[2] + (take(2, whole) - background[2])
    w <- take(3, whole)
  }
  row_map <- rep.int(NA_integer_, shape[1])
  row_map[rows] <- seq_along(rows)
  list(u = u, v = v, w = w, row_map = row_map)
}

# The profile factor surface_layer_disturbance() scales the step by, with
# its own arithmetic.
surface_profile <- function(height, inputs) {
  log1p(height / inputs$roughness_length) / log1p(inputs$reference_height / inputs$roughness_length)
}

# Bilinear interpolation of matrices (row 1 south) at 0-based positions,
# with the routine's corner order and clamping at the last row and column
# of a domain of `n_rows`. The matrices may hold some rows only; `row_map`
# (in `fields`) then takes a domain row to its row in them. One column per
# component present of u, v and w.
interpolate_fields <- function(fields, row, col, n_rows = nrow(fields[[components[1]]])) {
  components <- intersect(c("u", "v", "w"), names(fields))
  n_cols <- ncol(fields[[components[1]]])
  row_map <- if (is.null(fields$row_map)) seq_len(n_rows) else fields$row_map
  r0 <- floor(row)
  c0 <- floor(col)
  r1 <- pmin(r0 + 1, n_rows - 1)
  c1 <- pmin(c0 + 1, n_cols - 1)
  fr <- row - r0
  fc <- col - c0
  at <- function(m, r, c) m[cbind(row_map[r + 1], c + 1)]
  matrix(vapply(fields[components], function(m) {
    (at(m, r0, c0) * (1 - fc) + at(m, r0, c1) * fc) * (1 - fr) +
      (at(m, r1, c0) * (1 - fc) + at(m, r1, c1) * fc) * fr
  }, numeric(length(row))), ncol = length(components))
}

# The background wind's profile factor at heights above the terrain.
wind_profile <- function(height, inputs) {
  log1p(height / inputs$roughness_length) / log1p(inputs$reference_height / inputs$roughness_length)
}
