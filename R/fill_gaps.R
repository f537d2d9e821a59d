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
#' The fill is solved by conjugate gradients on the missing cells with a
#' multigrid preconditioner (red-black Gauss-Seidel sweeps, linear
#' transfers between grids, an exact solve on the coarsest one), whose work
#' grows about in step with the number of missing cells whatever the shape
#' of the gaps, long thin maps included; known cells away from the gaps
#' cost almost nothing. About ten iterations reach the default
#' `tolerance`; a 3000 x 3000 map with 38 \% of its cells missing takes 10
#' to 20 seconds of processor time and memory of some 15 times the map's.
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
#'   of the range of the known values (the error is estimated by one
#'   multigrid cycle on what is left of the equations, with a margin). A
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
  known <- !is.na(z)
  if (all(known)) return(z)
  if (!any(known)) {
    stop_arg("x", "has no known cells to fill from",
             hint = "Check that the map covers the area with data.")
  }
  if (any(is.infinite(z[known]))) stop_arg("x", "must not have infinite values")
  low <- min(z[known])
  high <- max(z[known])
  # Solved in units of half the range about its middle, so that heights
  # near the largest doubles neither overflow in a sum of four neighbours
  # nor lose the tolerance to rounding (halves first: high - low may overflow).
  middle <- low / 2 + high / 2
  half_range <- high / 2 - low / 2
  if (half_range == 0) {
    z[!known] <- low
    return(z)
  }
  # Only the box around the gaps, with the known cells just outside them,
  # takes part: every neighbour of a missing cell lies in it or off the map.
  around <- function(gaps, n) max(1L, gaps[1] - 1L):min(n, gaps[length(gaps)] + 1L)
  rows <- around(which(rowSums(!known) > 0), nrow(z))
  cols <- around(which(colSums(!known) > 0), ncol(z))
  known <- known[rows, cols, drop = FALSE]
  scaled <- (z[rows, cols, drop = FALSE] - middle) / half_range
  # The range is 2 in these units. The error estimate of harmonic_fill()
  # can fall short of the true error by a little (a tenth was seen on large
  # scattered gaps), so it is held to a quarter of the tolerance; the
  # correction taken once it is met cuts the error by a further V-cycle's
  # factor. Together they leave a thin ramp well inside the tolerance for
  # about one iteration more than the bare estimate would take.
  filled <- harmonic_fill(scaled, known, 2 * tolerance / 4, progress = progress)[!known]
  rm(scaled)
  # A harmonic fill stays within its rim's range; the clamp only undoes
  # rounding in the last bit.
  box <- z[rows, cols, drop = FALSE]
  box[!known] <- pmin(pmax(middle + half_range * filled, low), high)
  z[rows, cols] <- box
  z
}

# Solves the discrete Laplace equation on the missing cells: each missing
# cell equals the mean of its neighbours inside the map (so the surface
# meets the edges at a right angle), the known cells held fixed. Conjugate
# gradients on the missing cells, preconditioned by one multigrid V-cycle
# (R/fill_multigrid.R), converge in a number of iterations that hardly
# grows with the size or the shape of the gaps. Returns `z` with its
# missing cells filled. `step` is the largest error to leave in any cell.
# `progress(share)` hears how far the error has come down, on a log scale,
# from its first estimate to `step`.
harmonic_fill <- function(z, known, step, max_iterations = 500L, sweeps = 2L,
                          progress = function(share) NULL) {
  levels <- fill_levels(!known)
  fine <- levels[[1]]
  # The known cells' pull on their missing neighbours, read from a grid
  # padded by one cell of zeros (off the map nothing pulls).
  n_rows <- nrow(z)
  stride <- n_rows + 2L
  held <- matrix(0, stride, ncol(z) + 2L)
  held[2:(n_rows + 1L), 2:(ncol(z) + 1L)] <- z
  held[is.na(held)] <- 0
  pull <- function(at) c(held[at - 1L] + held[at + 1L] + held[at - stride] + held[at + stride], 0)
  rhs <- list(red = pull(fine$red_at), black = pull(fine$black_at))
  rm(held)
  levels[[1]]$red_at <- levels[[1]]$black_at <- NULL
  fine <- levels[[1]]
  combine <- function(u, a, v) list(red = u$red + a * v$red, black = u$black + a * v$black)
  dot <- function(u, v) sum(u$red * v$red) + sum(u$black * v$black)
  largest <- function(u) max(abs(c(range(u$red), range(u$black))))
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
    if (remaining <= step) {
      # The updated residual drifts from the true one at rounding level, so
      # an end is confirmed on the true residual, and the correction that
      # gives is taken too (it cuts the error by a further V-cycle's
      # factor, which is the margin on the estimate). Otherwise the
      # iteration starts anew from there, unless the true error stopped
      # falling (rounding).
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
  if (remaining > step) warn_plain(
    sprintf(paste("fill_gaps() stopped before reaching `tolerance`: the filled cells may be",
                  "off by up to %s of the range of the known values."),
            format(remaining / 2, digits = 2)),
    hint = sprintf("Use a `tolerance` of at least %s; smaller ones are below rounding.",
                   format(max(2 * remaining, 1e-15), digits = 1)))
  progress(1)
  red <- fine$red
  black <- fine$black
  rm(levels, fine, r, s, p, q, rhs)
  z[red] <- x$red[seq_len(length(red))]
  z[black] <- x$black[seq_len(length(black))]
  z
}
