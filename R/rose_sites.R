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
#' A worker gets only the part of the map within `max_fetch` of its sites.
#' Roses are quick, and sending those parts to workers takes longer than
#' computing them unless there are many directions or long fetches. When
#' the workers would not be faster, the roses are computed in the calling
#' process whatever the plan. For example, 100 sites with 12 directions and
#' a 1 km fetch take about a tenth of a second.
#'
#' All arguments are checked once, before any rose is computed: every site
#' must lie on the map.
#'
#' @inheritParams exposure_rose
#' @param targets The sites: a numeric matrix with two columns (x, y), a
#'   data frame with columns `x` and `y`, in metres in the map's coordinates,
#'   or points: a terra `SpatVector` of points or sf points (sf is needed
#'   only for these). Points in a coordinate reference system other than
#'   the roughness raster's are refused, with the call that projects them;
#'   points or a map without one are taken to share the map's coordinates.
#'   Sites are named by a `site` (or `name`) column or attribute, else by
#'   the row names of a data frame or matrix, else numbered from 1.
#' @return A data frame of class `c("exposure_roses", "data.frame")` with one
#'   row per site and direction (sites in the order given, directions in
#'   order within each site) and columns `site`, `x`, `y`, `direction`,
#'   `factor`, `tail_weight` and `memory_length` (metres, the site's, see
#'   [exposure_rose()]), with a displacement height also `displacement`
#'   (metres, the site's), followed by the other columns of a data frame or
#'   the other attributes of points, repeated on each direction's row (a
#'   data frame's column named like one of these columns is left out, a
#'   point attribute so named is refused). [rose_matrix()] (or `as.matrix()`) turns it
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
                           z0_ref = 0.03, height = 10, blend_height = NULL,
                           max_fetch = 1000, boundary = NULL, displacement = NULL) {
  inputs <- rose_inputs(roughness, displacement, x0, y0, dx, dy, z0_ref, height, blend_height,
                        max_fetch)
  grid <- inputs$grid
  displacement <- inputs$displacement
  profile <- inputs$profile
  sites <- site_table(targets, "targets", grid$raster, "roughness")
  carried <- site_attributes(sites, "targets", rose_sites_columns)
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
  d <- site_displacement(displacement, grid, x, y)
  check_displaced_heights(grid, profile, boundary, x, y, d)
  halo <- rose_halo(grid, profile$max_fetch)
  tile <- rose_block_size * max(1L, ceiling(2 * max(halo) / rose_block_size))
  work <- rose_tile_jobs(grid, x, y, tile, profile$max_fetch, if (!is.null(displacement)) d)
  here <- rose_jobs_stay_here(work$jobs, length(x), dirs$n_dir, profile$max_fetch,
                              min(grid$dx, grid$dy))
  results <- pelmarok_lapply(work$jobs, rose_job_run, dirs = dirs, profile = profile,
                             boundary = boundary, in_process = here)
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
    memory_length = rep(rose_memory_length(grid, x, y, profile, d), each = n_dir),
    stringsAsFactors = FALSE
  )
  if (!is.null(displacement)) out$displacement <- rep(d, each = n_dir)
  if (!is.null(carried)) out <- cbind(out, carried[rep(seq_len(nrow(sites)), each = n_dir), , drop = FALSE],
                                       row.names = NULL)
  class(out) <- c("exposure_roses", "data.frame")
  out
}

rose_sites_columns <- c("site", "x", "y", "direction", "factor", "tail_weight", "memory_length",
                        "displacement")

#' Site x direction matrix of exposure roses
#'
#' Arranges the roses of [exposure_roses()] as a matrix with one row per site
#' and one column per direction, ready to be passed as the `sector_factors`
#' of [site_wind()] when the roses have the default equally spaced
#' directions.
#'
#' Rows and columns are found by the values in the `site` and `direction`
#' columns, not by the order of the rows: a table that was sorted, filtered
#' to some sites, or bound together from several calls gives the same
#' matrix. Sites keep the order of their first appearance; directions are
#' sorted increasingly (the sector order of [site_wind()]). Every site must
#' have every direction exactly once.
#'
#' @param x An `"exposure_roses"` data frame, or any data frame with
#'   columns `site`, `direction` and the column named by `value`.
#' @param value Which column to arrange: `"factor"` (default) or
#'   `"tail_weight"`.
#' @param ... Not used.
#' @return A numeric matrix, sites in rows (named by site) and directions in
#'   columns (named by direction in degrees).
#' @export
#' @examples
#' z0 <- matrix(0.03, 20, 20)
#' z0[, 11:20] <- 0.5
#' roses <- exposure_roses(z0, rbind(a = c(5, 10), b = c(15, 10)), n_dir = 4, dx = 1)
#' rose_matrix(roses)
#' as.matrix(roses, value = "tail_weight")
#'
#' # the order of the rows does not matter
#' shuffled <- roses[c(8, 3, 5, 1, 2, 7, 4, 6), ]
#' identical(rose_matrix(shuffled), rose_matrix(roses))
rose_matrix <- function(x, value = c("factor", "tail_weight")) {
  if (!is.character(value) || !(value[1] %in% c("factor", "tail_weight"))) {
    stop_arg("value", "must be \"factor\" or \"tail_weight\"")
  }
  value <- value[1]
  if (!is.data.frame(x) || !all(c("site", "direction", value) %in% names(x))) {
    stop_arg("x", sprintf("must be a data frame with columns `site`, `direction` and `%s`", value),
             hint = "Pass the result of exposure_roses().")
  }
  if (nrow(x) == 0) stop_arg("x", "has no rows", hint = "Pass the result of exposure_roses().")
  if (!is.numeric(x$direction) || !all(is.finite(x$direction))) {
    stop_arg("x", "must have finite numeric directions in its `direction` column")
  }
  site <- as.character(x$site)
  sites <- unique(site)
  directions <- sort(unique(x$direction))
  key <- paste(site, format(x$direction, digits = 17), sep = "\r")
  repeated <- which(duplicated(key))
  if (length(repeated) > 0) {
    i <- repeated[1]
    stop_arg("x", sprintf("has site \"%s\" at direction %s more than once", site[i],
                          format(x$direction[i])),
             hint = "Bind the roses of different calls only when their sites differ.")
  }
  if (nrow(x) != length(sites) * length(directions)) {
    rows <- match(site, sites)
    cols <- match(x$direction, directions)
    have <- matrix(FALSE, length(sites), length(directions))
    have[cbind(rows, cols)] <- TRUE
    gap <- which(!have, arr.ind = TRUE)[1, ]
    stop_arg("x", sprintf(paste0(
      "lacks site \"%s\" at direction %s: the sites do not all have the same directions ",
      "(%d rows for %d sites and %d directions)"), sites[gap[[1]]], format(directions[gap[[2]]]),
      nrow(x), length(sites), length(directions)),
      hint = "Keep every direction of every site, or compute the roses again with the same directions.")
  }
  m <- matrix(NA_real_, length(sites), length(directions),
              dimnames = list(sites, as.character(directions)))
  m[cbind(match(site, sites), match(x$direction, directions))] <- x[[value]]
  m
}

#' @rdname rose_matrix
#' @export
as.matrix.exposure_roses <- function(x, value = c("factor", "tail_weight"), ...) {
  rose_matrix(x, value)
}
