#' Fill missing cells of a map smoothly
#'
#' Fills the `NA` cells of a terrain (or any map of a smooth quantity) with
#' the smoothest surface that meets the known cells around them: each
#' filled cell is the mean of its four neighbours (a discrete harmonic
#' function, like a membrane stretched over the gap's rim). The surface has
#' no ridges or terraces of its own, so the flow solver sees no features in
#' the gaps beyond the slope from one side of the gap to the other. Known
#' cells are kept as they are.
#'
#' The missing cells are split into separate gaps. Small gaps (up to 1000
#' cells; the scattered holes of a patchy DEM are mostly a few cells each),
#' and every gap of a map at most 32 cells across, are solved exactly, all
#' at once, by a sparse Cholesky factor (the Matrix package). Larger gaps
#' are solved by conjugate gradients with a multigrid preconditioner
#' (red-black Gauss-Seidel sweeps, with extra ones along the gaps' rims,
#' linear transfers between grids, an exact solve on the coarsest one),
#' whose work grows about in step with the number of missing cells whatever
#' the shape of the gaps; about ten iterations reach the default
#' `tolerance`. Known cells away from the gaps cost almost nothing. On a
#' 3000 x 3000 map with 38 % of its cells missing at random the fill takes
#' about 5 seconds of processor time; with the same share missing in one
#' wide gap, about 9 seconds, and memory of up to some 15 times the map's.
#' Along the map's edges the surface meets the edge at a right angle.
#' Progress is reported through progressr when it is installed (see the
#' README's "Progress" section for the line that turns it on).
#'
#' A wide gap (the sea, the area beyond a border) becomes a gentle surface
#' between the heights on its rim. For the flow solver that is what such a
#' gap should be; for other uses, keep in mind that nothing inside a gap
#' was measured.
#'
#' @param x A numeric matrix or a single-layer terra `SpatRaster` with `NA`
#'   cells.
#' @param tolerance The largest error to leave in a filled cell, as a share
#'   of the range of the known values (the error is estimated by solving
#'   again for what is left of the equations: one multigrid cycle, with a
#'   margin, in large gaps, the direct solve in small ones). A
#'   `tolerance` below rounding cannot be met: `fill_gaps()` then warns and
#'   returns the best fill it reached.
#' @return `x` with its `NA` cells filled, of the same class and shape.
#' @seealso [modal_flow()], which refuses terrain with `NA` cells.
#' @export
#' @examples
#' terrain <- maunga_whau()$terrain
#' holed <- terrain
#' holed[20:35, 30:50] <- NA          # a missing block across the crater rim
#' holed[1:5, ] <- NA                 # and a missing strip along the south edge
#' filled <- fill_gaps(holed)
#' range(filled - terrain)
#' flow <- modal_flow(filled, cell_size = 10, site = c(400, 270))
fill_gaps <- function(x, tolerance = 1e-7) {
  check_scalar(tolerance, "tolerance", min = 0, strict = TRUE)
  progress <- share_progress(environment())
  if (is_spat_raster(x)) {
    require_terra()
    if (terra::nlyr(x) != 1) {
      stop_arg("x", sprintf("must have a single layer, not %d", terra::nlyr(x)),
               hint = "Fill one layer at a time, selecting it with x[[i]].")
    }
    values <- terra::as.matrix(x, wide = TRUE)
    out <- x
    terra::values(out) <- as.vector(t(fill_matrix(values, tolerance, progress)))
    return(out)
  }
  if (is.data.frame(x) || !is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop_arg("x", "must be a numeric matrix or a terra SpatRaster")
  }
  storage.mode(x) <- "double"
  fill_matrix(x, tolerance, progress)
}

# `progress(share)` is told the share of the fill done as it goes (see
# share_progress()).
fill_matrix <- function(z, tolerance, progress = function(share) NULL) {
  missing <- is.na(z)
  if (!any(missing)) return(z)
  if (all(missing)) {
    stop_arg("x", "has no known cells to fill from",
             hint = "Check that the map covers the area with data.")
  }
  low <- min(z, na.rm = TRUE)
  high <- max(z, na.rm = TRUE)
  if (is.infinite(low) || is.infinite(high)) stop_arg("x", "must not have infinite values")
  # Solved in units of half the range about its middle, so that heights
  # near the largest doubles neither overflow in a sum of four neighbours
  # nor lose the tolerance to rounding (halves first: high - low may overflow).
  middle <- low / 2 + high / 2
  half_range <- high / 2 - low / 2
  if (half_range == 0) {
    z[missing] <- low
    return(z)
  }
  # Only the box around the gaps, with the known cells just outside them,
  # takes part: every neighbour of a missing cell lies in it or off the map.
  around <- function(gaps, n) max(1L, gaps[1] - 1L):min(n, gaps[length(gaps)] + 1L)
  rows <- around(which(rowSums(missing) > 0), nrow(z))
  cols <- around(which(colSums(missing) > 0), ncol(z))
  whole <- length(rows) == nrow(z) && length(cols) == ncol(z)
  if (!whole) missing <- missing[rows, cols, drop = FALSE]
  # The range is 2 in these units. The error estimate of harmonic_fill()
  # can fall short of the true error by a little (a tenth was seen on large
  # scattered gaps), so it is held to half the tolerance; the correction
  # taken once it is met cuts the error by a further V-cycle's factor (a
  # fifth or less). Together they leave the error a tenth of the tolerance
  # or less.
  step <- 2 * tolerance / 2
  filled <- fill_box(if (whole) z else z[rows, cols, drop = FALSE], missing, step,
                     middle, half_range, progress = progress)
  remaining <- attr(filled, "remaining")
  if (remaining > step) warn_plain(
    sprintf(paste("fill_gaps() stopped before reaching `tolerance`: the filled cells may be",
                  "off by up to %s of the range of the known values."),
            format(remaining / 2, digits = 2)),
    hint = sprintf("Use a `tolerance` of at least %s; smaller ones are below rounding.",
                   format(max(2 * remaining, 1e-15), digits = 1)))
  progress(1)
  # A harmonic fill stays within its rim's range; the clamp only undoes
  # rounding in the last bit.
  filled <- middle + half_range * filled
  if (min(filled) < low) filled <- pmax(filled, low)
  if (max(filled) > high) filled <- pmin(filled, high)
  if (whole) {
    z[missing] <- filled
  } else {
    box <- z[rows, cols, drop = FALSE]
    box[missing] <- filled
    z[rows, cols] <- box
  }
  z
}

# Fills the `free` cells of `z` (NA there) to an error of `step`, in units
# of `half_range` about `middle` (the known values are scaled as they are
# read, so no scaled copy of the map is made),
# gap by gap: small gaps (and every gap of a map a few cells across) by a
# direct sparse solve, the others by the multigrid. Most gaps of a
# scattered pattern are a few cells each, which one direct solve takes all
# at once; a large gap needs the multigrid, whose cost follows its number
# of cells whatever its shape. Returns the values of the free cells in
# grid order, with the larger error estimate of the two solves as
# attribute "remaining".
fill_box <- function(z, free, step, middle = 0, half_range = 1, small_gap = 1000L,
                     thin = 32L, progress = function(share) NULL) {
  if (ncol(z) < nrow(z) && ncol(z) <= thin) {
    # The direct solve runs down the columns: a map thin across them is
    # solved transposed.
    filled <- fill_box(t(z), t(free), step, middle, half_range, small_gap, thin, progress)
    order_back <- t(matrix(cumsum(t(free)), ncol(z), nrow(z)))[free]
    return(structure(as.vector(filled)[order_back], remaining = attr(filled, "remaining")))
  }
  gaps <- gap_labels(free)
  # which runs of free cells belong to small gaps, then which cells
  label <- gaps$run_label
  direct <- nrow(z) <= thin |
    tabulate(rep.int(label, gaps$run_length), length(label))[label] <= small_gap
  rm(label)
  if (!any(direct)) {
    cells <- gaps$cells
    rm(gaps, direct)
    return(harmonic_fill(z, free, step, middle, half_range, cells = cells, progress = progress))
  }
  direct <- rep.int(direct, gaps$run_length)
  filled <- numeric(length(gaps$cells))
  values <- direct_fill(z, gaps$cells[direct], middle, half_range)
  filled[direct] <- values
  remaining <- attr(values, "remaining")
  rm(values)
  if (!all(direct)) {
    # Gaps never touch each other, so the large ones are solved on their
    # own, the small ones counted as known.
    free[gaps$cells[direct]] <- FALSE
    rm(gaps)
    values <- harmonic_fill(z, free, step, middle, half_range, progress = progress)
    filled[!direct] <- values
    remaining <- max(remaining, attr(values, "remaining"))
  }
  structure(filled, remaining = remaining)
}

# The known cells' pull on their missing neighbours (the sum of the known
# ones among their four, each in units of `half_range` about `middle`), as
# a function of the cells' places on the grid padded by one cell all
# round, where off the map nothing pulls.
known_pull <- function(z, middle = 0, half_range = 1) {
  stride <- nrow(z) + 2L
  held <- matrix(0, stride, ncol(z) + 2L)
  held[2:(nrow(z) + 1L), 2:(ncol(z) + 1L)] <- (z - middle) / half_range
  held[is.na(held)] <- 0
  function(at) held[at - 1L] + held[at + 1L] + held[at - stride] + held[at + stride]
}

# known_pull() for a few cells (grid indices `cells` of `z`), without the
# padded copy of the grid: the free cells next to known ones are a thin
# rim of a large gap.
rim_pull <- function(z, cells, middle = 0, half_range = 1) {
  n_rows <- nrow(z)
  n_cols <- ncol(z)
  at <- cell_row_column(cells, n_rows)
  total <- numeric(length(cells))
  for (side in list(c(-1L, 0L), c(1L, 0L), c(0L, -1L), c(0L, 1L))) {
    row <- at$row + side[1]
    column <- at$column + side[2]
    inside <- which(row >= 1L & row <= n_rows & column >= 1L & column <= n_cols)
    value <- (z[row[inside] + (column[inside] - 1L) * n_rows] - middle) / half_range
    value[is.na(value)] <- 0
    total[inside] <- total[inside] + value
  }
  total
}

# Solves the discrete Laplace equation on the missing cells: each missing
# cell equals the mean of its neighbours inside the map (so the surface
# meets the edges at a right angle), the known cells held fixed. Conjugate
# gradients on the missing cells, preconditioned by one multigrid V-cycle
# (R/fill_multigrid.R), converge in a number of iterations that hardly
# grows with the size or the shape of the gaps. Returns the values of the
# `free` cells (`cells`, their grid indices, when known already) in grid
# order, in units of `half_range` about `middle`, with the error estimate
# it stopped at as attribute "remaining". `step` is the largest error to
# leave in any cell. `progress(share)` hears how far the error has come
# down, on a log scale, from its first estimate to `step`.
harmonic_fill <- function(z, free, step, middle = 0, half_range = 1, cells = which(free),
                          max_iterations = 500L, sweeps = c(1L, 2L),
                          progress = function(share) NULL) {
  levels <- fill_levels(free, cells = cells)
  rm(cells)
  fine <- levels[[1]]
  rhs <- list(red = numeric(fine$n_red + 1L), black = numeric(fine$n_black + 1L))
  touch <- fine$band$touch_red
  rhs$red[touch] <- rim_pull(z, fine$red[touch], middle, half_range)
  touch <- fine$band$touch_black
  rhs$black[touch] <- rim_pull(z, fine$black[touch], middle, half_range)
  rm(z)
  combine <- function(u, a, v) list(red = u$red + a * v$red, black = u$black + a * v$black)
  # crossprod() forms no vector of products (each would be a fresh
  # allocation of the missing cells' size).
  dot <- function(u, v) crossprod(u$red, v$red)[1] + crossprod(u$black, v$black)[1]
  # max() and min() read the vectors where they are (range() would first
  # copy them into one).
  largest <- function(u) max(max(u$red), -min(u$red), max(u$black), -min(u$black))
  # From the middle of the range (scaled: 0).
  x <- list(red = 0 * rhs$red, black = 0 * rhs$black)
  r <- rhs
  p <- q <- NULL
  checked <- Inf
  for (iteration in seq_len(max_iterations)) {
    s <- v_cycle(levels, 1L, r$red, r$black, sweeps)
    # The preconditioned residual estimates the error left in each cell.
    remaining <- largest(s)
    if (iteration == 1L) first <- remaining
    if (remaining < first && first > step) progress(log(first / remaining) / log(first / step))
    if (remaining <= step && step >= 1e-9) {
      # The correction just made is taken too: it cuts the error by a
      # further V-cycle's factor, which is the margin on the estimate.
      # The updated residual it comes from drifts from the true one by
      # rounding only, some orders of magnitude below such a step.
      x <- combine(x, 1, s)
      break
    }
    if (remaining <= step) {
      # Near rounding, the drift matters: an end is confirmed on the true
      # residual, and the correction that gives is taken too. Otherwise
      # the iteration starts anew from there, unless the true error
      # stopped falling (rounding).
      r <- combine(rhs, -1, apply_fill_operator(fine, x))
      s <- v_cycle(levels, 1L, r$red, r$black, sweeps)
      remaining <- largest(s)
      x <- combine(x, 1, s)
      if (remaining <= step || remaining > checked / 2) break
      checked <- remaining
      r <- combine(rhs, -1, apply_fill_operator(fine, x))
      p <- NULL
      next
    }
    rs <- dot(r, s)
    p <- if (is.null(p)) s else combine(s, rs / rs_old, p)
    q <- apply_fill_operator(fine, p)
    alpha <- rs / dot(p, q)
    x <- combine(x, alpha, p)
    r <- combine(r, -alpha, q)
    rs_old <- rs
  }
  is_red <- fine$is_red
  rm(levels, fine, r, s, p, q, rhs)
  filled <- numeric(length(is_red))
  filled[is_red] <- x$red[seq_len(length(x$red) - 1L)]
  filled[!is_red] <- x$black[seq_len(length(x$black) - 1L)]
  structure(filled, remaining = remaining)
}
