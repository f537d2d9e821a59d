# Roses need only the part of a roughness map within `max_fetch` of their
# site, so work leaves the main process as windows of the map, never as the
# whole map.
#
# Which window a site's rose is computed on is fixed by the 8 x 8 block of
# map cells the site lies in: the block's cells and every cell within
# `max_fetch` of them (plus one for rounding), clipped to the map. It does
# not depend on how sites are grouped into jobs, on the tile size or on the
# plan, so a site's rose is the same to the bit in every grouping, and the
# same in exposure_roses() and exposure_map(). A job carries one matrix that
# holds the windows of all its sites, and cuts each window out of it.
#
# Against the whole map a window gives the same rays: a ray that stays on the
# map stays in the window, and a ray that leaves the map leaves the window
# at the same edge. Only the grid lines are counted from the window's corner
# instead of the map's, so crossing distances can differ in the last bit
# when x0 + k * dx is not exact in floating point (for integer or binary
# fraction coordinates and cell sizes it is, and the factors agree to the
# bit; otherwise to about 1e-15).

rose_block_size <- 8L

# Cells of halo on each side of a block: a ray of `max_fetch` from anywhere
# in the block ends at least one cell inside the window. Never more than
# the map, so an absurd fetch cannot overflow an index.
rose_halo <- function(grid, max_fetch) {
  dims <- dim(grid$values)
  c(rows = as.integer(min(ceiling(max_fetch / grid$dy) + 1, dims[1])),
    cols = as.integer(min(ceiling(max_fetch / grid$dx) + 1, dims[2])))
}

# Zero-based map row and column of the block holding each point (x, y).
# Points on the map's north or east edge belong to the last row or column.
rose_point_blocks <- function(grid, x, y) {
  e <- map_extent(grid)
  dims <- dim(grid$values)
  col <- pmin(pmax(floor((x - e[["x_min"]]) / grid$dx), 0), dims[2] - 1)
  row <- pmin(pmax(floor((y - e[["y_min"]]) / grid$dy), 0), dims[1] - 1)
  list(row = as.integer(row) %/% rose_block_size, col = as.integer(col) %/% rose_block_size)
}

# First and last map rows and columns (1-based) of the windows of blocks.
rose_block_windows <- function(block_row, block_col, halo, dims) {
  b <- rose_block_size
  list(row_lo = pmax(1L, block_row * b + 1L - halo[["rows"]]),
       row_hi = pmin(dims[1], (block_row + 1L) * b + halo[["rows"]]),
       col_lo = pmax(1L, block_col * b + 1L - halo[["cols"]]),
       col_hi = pmin(dims[2], (block_col + 1L) * b + halo[["cols"]]))
}

# A job for some points: the smallest part of the map holding all their
# windows, where that part starts on the map, the map's geometry, and the
# points with their blocks. Nothing in it refers to the whole map's values.
rose_job <- function(grid, x, y, blocks, halo, d = NULL) {
  dims <- dim(grid$values)
  w <- rose_block_windows(blocks$row, blocks$col, halo, dims)
  rows <- min(w$row_lo):max(w$row_hi)
  cols <- min(w$col_lo):max(w$col_hi)
  list(values = grid$values[rows, cols, drop = FALSE], first_row = rows[1], first_col = cols[1],
       x0 = grid$x0, y0 = grid$y0, dx = grid$dx, dy = grid$dy, dims = dims, halo = halo,
       x = x, y = y, block_row = blocks$row, block_col = blocks$col, d = d)
}

# Cuts points into jobs by square tiles of `tile` map cells (a multiple of
# the block size): each job holds the points whose blocks lie in one tile.
# Returns the jobs and, for each, the positions of its points in `x`.
# `d`, when given, is the displacement height of each point.
rose_tile_jobs <- function(grid, x, y, tile, max_fetch, d = NULL) {
  halo <- rose_halo(grid, max_fetch)
  blocks <- rose_point_blocks(grid, x, y)
  per_tile <- tile %/% rose_block_size
  n_tile_cols <- ncol(grid$values) %/% tile + 1L
  tile_id <- (blocks$row %/% per_tile) * n_tile_cols + blocks$col %/% per_tile
  members <- split(seq_along(x), tile_id)
  jobs <- lapply(members, function(i) {
    rose_job(grid, x[i], y[i], list(row = blocks$row[i], col = blocks$col[i]), halo,
             if (!is.null(d)) d[i])
  })
  list(jobs = unname(jobs), members = unname(members))
}

# The routine on one window for one site; returns the routine's list.
rose_on_window <- function(window, x, y, dirs, profile, boundary) {
  rose_native(window$values, window$x0, window$y0, window$dx, window$dy, x, y, dirs, profile,
              boundary)
}

# Runs the roses of a job's points, block by block on each block's window.
# Returns matrices `factor` and `tail_weight` (points x directions). A point
# whose rays cannot be traced (a site on the map's edge without a boundary)
# is an error, or NA throughout with `failed = "na"`. Without `tails`, the
# tail weights are left out (NULL), which halves what a map job sends back.
rose_job_run <- function(job, dirs, profile, boundary, failed = c("error", "na"), tails = TRUE) {
  failed <- match.arg(failed)
  n <- length(job$x)
  # each point's own profile over its zero plane
  profiles <- if (is.null(job$d)) {
    rep(list(profile), n)
  } else {
    lapply(job$d, displaced_profile, profile = profile)
  }
  factor <- matrix(NA_real_, n, dirs$n_dir)
  tail_weight <- if (tails) matrix(NA_real_, n, dirs$n_dir)
  groups <- split(seq_len(n), list(job$block_row, job$block_col), drop = TRUE)
  for (members in groups) {
    first <- members[1]
    w <- rose_block_windows(job$block_row[first], job$block_col[first], job$halo, job$dims)
    window <- list(
      values = job$values[(w$row_lo - job$first_row + 1L):(w$row_hi - job$first_row + 1L),
                          (w$col_lo - job$first_col + 1L):(w$col_hi - job$first_col + 1L),
                          drop = FALSE],
      x0 = job$x0 + (w$col_lo - 1) * job$dx, y0 = job$y0 + (w$row_lo - 1) * job$dy,
      dx = job$dx, dy = job$dy)
    # Failures are rare (edge sites only): run the block in one go and go
    # back over it one site at a time only when something failed.
    done <- tryCatch({
      for (i in members) {
        rose <- rose_on_window(window, job$x[i], job$y[i], dirs, profiles[[i]], boundary)
        factor[i, ] <- rose$factor
        if (tails) tail_weight[i, ] <- rose$tail_weight
      }
      TRUE
    }, error = function(e) FALSE)
    if (done) next
    for (i in members) {
      rose <- tryCatch(rose_on_window(window, job$x[i], job$y[i], dirs, profiles[[i]], boundary),
                       error = function(e) e)
      if (inherits(rose, "error")) {
        if (failed == "error") {
          explain_ray_failure(conditionMessage(rose), c(x = job$x[i], y = job$y[i]))
        }
        factor[i, ] <- NA_real_
        if (tails) tail_weight[i, ] <- NA_real_
      } else {
        factor[i, ] <- rose$factor
        if (tails) tail_weight[i, ] <- rose$tail_weight
      }
    }
  }
  list(factor = factor, tail_weight = tail_weight)
}

# The directions a rose call reports, computed as the routine does.
rose_direction_values <- function(dirs) {
  if (is.null(dirs$directions)) (seq_len(dirs$n_dir) - 1L) * 360 / dirs$n_dir else dirs$directions
}
