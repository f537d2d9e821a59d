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
#' The fill is solved coarse to fine: the map is halved until it is small,
#' filled there, and each finer level starts from the coarser solution and
#' needs only a few smoothing sweeps, so large rasters with large gaps (a
#' country's DEM with `NA` outside its border) fill in seconds. Along the
#' map's edges the surface meets the edge at a right angle.
#'
#' A wide gap (the sea, the area beyond a border) becomes a gentle surface
#' between the heights on its rim. For the flow solver that is what such a
#' gap should be; for other uses, keep in mind that nothing inside a gap
#' was measured.
#'
#' @param x A numeric matrix or a single-layer terra `SpatRaster` with `NA`
#'   cells.
#' @param tolerance The fill stops when no cell changes by more than this
#'   share of the range of the known values in a sweep.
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
  if (is_spat_raster(x)) {
    require_terra()
    if (terra::nlyr(x) != 1) {
      stop_arg("x", sprintf("must have a single layer, not %d", terra::nlyr(x)),
               hint = "Fill one layer at a time, selecting it with x[[i]].")
    }
    values <- terra::as.matrix(x, wide = TRUE)
    out <- x
    terra::values(out) <- as.vector(t(fill_matrix(values, tolerance)))
    return(out)
  }
  if (is.data.frame(x) || !is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop_arg("x", "must be a numeric matrix or a terra SpatRaster")
  }
  storage.mode(x) <- "double"
  fill_matrix(x, tolerance)
}

fill_matrix <- function(z, tolerance) {
  known <- !is.na(z)
  if (all(known)) return(z)
  if (!any(known)) {
    stop_arg("x", "has no known cells to fill from",
             hint = "Check that the map covers the area with data.")
  }
  if (any(is.infinite(z[known]))) stop_arg("x", "must not have infinite values")
  step <- tolerance * max(diff(range(z[known])), 1e-300)
  harmonic_fill(z, known, step)
}

# The coarse-to-fine fill: a first guess from the half-size map, then
# Jacobi sweeps on the missing cells until they settle.
harmonic_fill <- function(z, known, step) {
  if (min(dim(z)) > 4) {
    coarse <- coarsen_known(z)
    guess <- refine(harmonic_fill(coarse, !is.na(coarse), step), dim(z))
    sweeps <- 40L
  } else {
    guess <- matrix(mean(z[known]), nrow(z), ncol(z))
    sweeps <- 1000L
  }
  z[!known] <- guess[!known]
  relax_gaps(z, known, step, sweeps)
}

# Means of the known cells of 2 x 2 blocks; a block without known cells is
# missing. An odd last row or column forms blocks with itself.
coarsen_known <- function(z) {
  n_rows <- nrow(z)
  n_cols <- ncol(z)
  rows <- 2 * seq_len(ceiling(n_rows / 2)) - 1
  cols <- 2 * seq_len(ceiling(n_cols / 2)) - 1
  total <- count <- matrix(0, length(rows), length(cols))
  for (dr in 0:1) for (dc in 0:1) {
    block <- z[pmin(rows + dr, n_rows), pmin(cols + dc, n_cols), drop = FALSE]
    seen <- !is.na(block)
    total <- total + ifelse(seen, block, 0)
    count <- count + seen
  }
  ifelse(count > 0, total / pmax(count, 1), NA_real_)
}

# Bilinear interpolation of a half-size map onto the full size: fine cell
# i lies at coarse position i / 2 + 1 / 4.
refine <- function(coarse, shape) {
  along <- function(n_fine, n_coarse) {
    position <- pmin(pmax(seq_len(n_fine) / 2 + 0.25, 1), n_coarse)
    lower <- floor(position)
    list(lower = lower, upper = pmin(lower + 1, n_coarse), share = position - lower)
  }
  r <- along(shape[1], nrow(coarse))
  rows <- coarse[r$lower, , drop = FALSE] * (1 - r$share) + coarse[r$upper, , drop = FALSE] * r$share
  c <- along(shape[2], ncol(coarse))
  t(t(rows[, c$lower, drop = FALSE]) * (1 - c$share) + t(rows[, c$upper, drop = FALSE]) * c$share)
}

# Red-black Gauss-Seidel sweeps on the missing cells only: each cell takes
# the mean of its four neighbours (an edge cell counts itself for the
# neighbour beyond the edge). A coarse first guess leaves mostly short-range
# error, which a few dozen sweeps remove; what remains is smooth and far
# below anything a flow solver would notice.
relax_gaps <- function(z, known, step, max_sweeps) {
  n_rows <- nrow(z)
  n_cols <- ncol(z)
  gaps <- which(!known)
  at <- arrayInd(gaps, dim(z))
  colour <- (at[, 1] + at[, 2]) %% 2
  sets <- lapply(0:1, function(k) {
    i <- gaps[colour == k]
    r <- at[colour == k, 1]
    c <- at[colour == k, 2]
    list(i = i, up = ifelse(r < n_rows, i + 1, i), down = ifelse(r > 1, i - 1, i),
         right = ifelse(c < n_cols, i + n_rows, i), left = ifelse(c > 1, i - n_rows, i))
  })
  for (sweep in seq_len(max_sweeps)) {
    change <- 0
    for (set in sets) {
      new <- (z[set$up] + z[set$down] + z[set$right] + z[set$left]) / 4
      change <- max(change, abs(new - z[set$i]))
      z[set$i] <- new
    }
    if (change <= step) break
  }
  z
}
