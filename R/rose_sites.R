#' Exposure roses for many sites
#'
#' Runs [exposure_rose()] for every site of `targets` on one roughness map.
#' Each site is an independent call, run through the future framework when
#' the future.apply package is installed: the plan set with
#' [future::plan()] chooses sequential, multicore or cluster execution, and
#' progress is reported through progressr when it is installed (wrap the
#' call in `progressr::with_progress()` to see it). The results are the same,
#' to the bit, whatever the plan.
#'
#' All arguments are checked once, before any rose is computed: every site
#' must lie on the map.
#'
#' @inheritParams exposure_rose
#' @param targets The sites: a numeric matrix with two columns (x, y) or a
#'   data frame with columns `x` and `y`, in metres in the map's coordinates.
#'   Sites are named by a `site` (or `name`) column of a data frame, else by
#'   the row names, else numbered from 1.
#' @return A data frame of class `c("exposure_roses", "data.frame")` with one
#'   row per site and direction (sites in the order given, directions in
#'   order within each site) and columns `site`, `x`, `y`, `direction`,
#'   `factor` and `tail_weight`. [rose_matrix()] (or `as.matrix()`) turns it
#'   into a site x direction matrix.
#' @seealso [exposure_rose()] for one site; [rose_matrix()]; [site_wind()],
#'   which takes the factor matrix as `sector_factors`.
#' @export
#' @examples
#' # grass with a forest in the west half
#' z0 <- matrix(0.03, 40, 40)
#' z0[, 1:20] <- 1
#' sites <- data.frame(site = c("edge", "field", "corner"),
#'                     x = c(1050, 1500, 1900), y = c(1000, 1000, 1900))
#' roses <- exposure_roses(z0, sites, dx = 50, n_dir = 4)
#' head(roses)
#' rose_matrix(roses)
#'
#' \dontrun{
#' # the same on two local worker processes
#' future::plan(future::multisession, workers = 2)
#' roses <- exposure_roses(z0, sites, dx = 50, n_dir = 36)
#' future::plan(future::sequential)
#' }
exposure_roses <- function(roughness, targets, n_dir = 12, directions = NULL,
                           x0 = NULL, y0 = NULL, dx = NULL, dy = NULL,
                           z0_ref = 0.03, height = 10, blend_height = 60,
                           max_fetch = 1000, boundary = NULL) {
  grid <- as_grid(roughness, "roughness", x0 = x0, y0 = y0, dx = dx, dy = dy)
  profile <- check_rose_profile(z0_ref, height, blend_height, max_fetch)
  check_rose_cells(grid$values, profile)
  sites <- site_table(targets, "targets")
  coords <- lapply(seq_len(nrow(sites)), function(i) {
    check_rose_target(c(x = sites$x[i], y = sites$y[i]), grid, arg = "targets",
                      which = sprintf("row %d at ", i))
  })
  dirs <- check_rose_directions(n_dir, directions)
  boundary <- check_rose_boundary(boundary, profile)

  # Sites are grouped by map tiles twice the fetch across, so a job carries
  # the windows of nearby sites in one piece and never the whole map.
  x <- vapply(coords, `[[`, numeric(1), "x")
  y <- vapply(coords, `[[`, numeric(1), "y")
  halo <- rose_halo(grid, profile$max_fetch)
  tile <- rose_block_size * max(1L, ceiling(2 * max(halo) / rose_block_size))
  work <- rose_tile_jobs(grid, x, y, tile, profile$max_fetch)
  results <- pelmarok_lapply(work$jobs, rose_job_run, dirs = dirs, profile = profile,
                             boundary = boundary)
  n_dir <- dirs$n_dir
  factor <- matrix(NA_real_, length(x), n_dir)
  tail_weight <- matrix(NA_real_, length(x), n_dir)
  for (j in seq_along(results)) {
    factor[work$members[[j]], ] <- results[[j]]$factor
    tail_weight[work$members[[j]], ] <- results[[j]]$tail_weight
  }
  out <- data.frame(
    site = rep(sites$site, each = n_dir),
    x = rep(sites$x, each = n_dir),
    y = rep(sites$y, each = n_dir),
    direction = rep(rose_direction_values(dirs), times = length(x)),
    factor = as.vector(t(factor)),
    tail_weight = as.vector(t(tail_weight)),
    stringsAsFactors = FALSE
  )
  class(out) <- c("exposure_roses", "data.frame")
  out
}

#' Site x direction matrix of exposure roses
#'
#' Arranges the roses of [exposure_roses()] as a matrix with one row per site
#' and one column per direction, ready to be passed as the `sector_factors`
#' of [site_wind()] when the roses have the default equally spaced
#' directions.
#'
#' @param x An `"exposure_roses"` data frame.
#' @param value Which column to arrange: `"factor"` (default) or
#'   `"tail_weight"`.
#' @param ... Not used.
#' @return A numeric matrix, sites in rows (named by site) and directions in
#'   columns (named by direction in degrees).
#' @export
#' @examples
#' z0 <- matrix(0.03, 20, 20)
#' z0[, 11:20] <- 0.5
#' roses <- exposure_roses(z0, rbind(a = c(5, 10), b = c(15, 10)), n_dir = 4)
#' rose_matrix(roses)
#' as.matrix(roses, value = "tail_weight")
rose_matrix <- function(x, value = c("factor", "tail_weight")) {
  value <- match.arg(value)
  if (!inherits(x, "exposure_roses")) stop_arg("x", "must be the result of exposure_roses()")
  sites <- unique(x$site)
  n_dir <- nrow(x) / length(sites)
  m <- matrix(x[[value]], nrow = length(sites), ncol = n_dir, byrow = TRUE)
  dimnames(m) <- list(sites, format(x$direction[seq_len(n_dir)], trim = TRUE))
  m
}

#' @rdname rose_matrix
#' @export
as.matrix.exposure_roses <- function(x, value = c("factor", "tail_weight"), ...) {
  rose_matrix(x, value)
}
