#' Exposure maps: a rose's factors for every cell of a roughness map
#'
#' Computes the exposure rose of [exposure_rose()] at the centre of every
#' cell of a roughness map (or of every `every`-th cell, or at the cell
#' centres of a coarser template raster) and returns, per direction, a map of
#' the roughness factors: a direction stack of wind coefficients over the
#' land.
#'
#' Every cell's factors equal those of `exposure_rose()` called at that cell
#' centre on the whole map with the same arguments: to the bit when the map's
#' corner and cell size are exact binary numbers (integer metres, for
#' instance), otherwise to about 1e-15 relative (the grid lines are counted
#' from a window's corner instead of the map's). The map is checked once.
#'
#' **Tiles.** The map is cut into square tiles of `tile_size` cells. The job
#' for a tile carries only the tile and a halo of `max_fetch` around it, never
#' the whole map, so the memory a worker needs is bounded by one tile and its
#' halo. Jobs run through the future framework when future.apply is
#' installed: [future::plan()] chooses sequential, multicore, multisession or
#' cluster execution (an HPC scheduler through future.batchtools), and
#' progressr reports progress per tile (wrap the call in
#' `progressr::with_progress()` to see it). The result is the same, to the
#' bit, for every tile size and every plan (so the default tile size may
#' follow the plan). When the workers would not finish sooner than the
#' calling process, because the roses are few and the windows large
#' (a large `every`, for instance), the tiles are computed in the calling
#' process whatever the plan.
#'
#' **Missing values.** A cell is `NA` where [exposure_rose()] would refuse
#' its point: a template cell whose centre lies off the roughness map, or a
#' point on the map's very edge whose rays leave the map at once (no
#' `boundary`). Cells near the edge are computed as `exposure_rose()`
#' computes them, with rays cut where they leave the map; their tail weights
#' (`tail_weight = TRUE`) show how much of the memory the map missed.
#'
#' @inheritParams exposure_rose
#' @param every Which cells: a whole number `k` for every `k`-th row and
#'   column counted from the south-west cell (1, the default, is every
#'   cell), or, for a raster `roughness`, a template `SpatRaster` in the same
#'   coordinate reference system whose cell centres are used.
#' @param tile_size Side of a tile in cells of the roughness map (rounded up
#'   to a multiple of 8). Smaller tiles spread work more evenly over workers;
#'   larger ones repeat less halo. By default (`NULL`) tiles are at most 256
#'   cells across and small enough that each worker of the current plan gets
#'   about four.
#' @param tail_weight If `TRUE`, also return the maps of the tail weights.
#' @param displacement Displacement height in metres, as for
#'   [exposure_rose()]: a number, a map like `roughness`, or `NULL` (none,
#'   unless `roughness` is the two-layer result of [landcover_roughness()]).
#'   Each cell's rose works over the zero plane of its own cell; every cell
#'   must then lie below `height` by more than its roughness length (see
#'   "Canopies" in [exposure_rose()]), or the map is refused with the
#'   height to reach.
#' @return For a matrix `roughness`, a numeric array `rows x columns x
#'   directions` (row 1 south, columns running east, as the roughness
#'   matrix), whose third dimension is named by direction in degrees, with
#'   attributes `x` and `y` giving the coordinates of its columns and rows.
#'   For a raster `roughness`, a `SpatRaster` with one layer per direction,
#'   named by direction, with the geometry and coordinate reference system
#'   of the roughness raster (or of the template, or with cells `every`
#'   times as large). With `tail_weight = TRUE`, a list of two such results,
#'   `factor` and `tail_weight`.
#' @seealso [exposure_rose()] for one site and the physics.
#' @export
#' @examples
#' # a 2 km x 2 km map of 50 m cells: grass, with forest in the west
#' z0 <- matrix(0.03, 40, 40)
#' z0[, 1:10] <- 1
#' factors <- exposure_map(z0, n_dir = 4, dx = 50, max_fetch = 500)
#' dim(factors)
#' # winds from the west (270 degrees) are slowed east of the forest edge
#' round(factors[20, 9:16, "270"], 2)
#' image(attr(factors, "x"), attr(factors, "y"), t(factors[, , "270"]),
#'       asp = 1, xlab = "x (m)", ylab = "y (m)", main = "factor, wind from the west")
#'
#' # every 4th cell, with the tail weights
#' coarse <- exposure_map(z0, n_dir = 4, dx = 50, max_fetch = 500, every = 4,
#'                        tail_weight = TRUE)
#' dim(coarse$tail_weight)
exposure_map <- function(roughness, n_dir = 12, directions = NULL,
                         x0 = NULL, y0 = NULL, dx = NULL, dy = NULL,
                         z0_ref = 0.03, height = 10, blend_height = NULL,
                         max_fetch = 1000, boundary = NULL, every = 1,
                         tile_size = NULL, tail_weight = FALSE, displacement = NULL) {
  inputs <- rose_inputs(roughness, displacement, x0, y0, dx, dy, z0_ref, height, blend_height,
                        max_fetch)
  grid <- inputs$grid
  displacement <- inputs$displacement
  profile <- inputs$profile
  dirs <- check_rose_directions(n_dir, directions)
  boundary <- check_rose_boundary(boundary, profile)
  points <- map_points(grid, every)
  tile <- map_tile_cells(tile_size, dim(grid$values))
  if (!is.logical(tail_weight) || length(tail_weight) != 1 || is.na(tail_weight)) {
    stop_arg("tail_weight", "must be TRUE or FALSE")
  }

  on_map <- which(points$on_map)
  d <- NULL
  if (!is.null(displacement)) {
    d <- site_displacement(displacement, grid, points$x[on_map], points$y[on_map])
    check_displaced_heights(grid, profile, boundary, points$x[on_map], points$y[on_map], d,
                            what = "cell centre")
  }
  work <- rose_tile_jobs(grid, points$x[on_map], points$y[on_map], tile, profile$max_fetch, d)
  here <- rose_jobs_stay_here(work$jobs, length(on_map), dirs$n_dir, profile$max_fetch,
                              min(grid$dx, grid$dy))
  results <- pelmarok_lapply(work$jobs, rose_job_run, dirs = dirs, profile = profile,
                             boundary = boundary, failed = "na", tails = tail_weight,
                             one_job_each = TRUE, in_process = here)
  work$jobs <- NULL

  # Each tile's results go into the maps and are dropped at once, so the
  # main process holds little more than the finished maps.
  n_points <- length(points$x)
  layers <- list(factor = matrix(NA_real_, n_points, dirs$n_dir))
  if (tail_weight) layers$tail_weight <- matrix(NA_real_, n_points, dirs$n_dir)
  for (j in seq_along(results)) {
    cells <- on_map[work$members[[j]]]
    for (name in names(layers)) layers[[name]][cells, ] <- results[[j]][[name]]
    results[j] <- list(NULL)
  }
  labels <- format(rose_direction_values(dirs), trim = TRUE, digits = 15)
  maps <- lapply(layers, map_layers, points = points, labels = labels)
  if (tail_weight) maps else maps$factor
}

# The points where a map's roses are wanted: x and y of each output cell
# (column-major over rows from the south and columns from the west),
# whether it lies on the roughness map, the output's dimensions and
# coordinates, and a raster with the output's geometry for raster input.
map_points <- function(grid, every) {
  if (is_spat_raster(every)) {
    if (is.null(grid$raster)) {
      stop_arg("every", "is a SpatRaster, but `roughness` is a matrix",
               "Give `every` as a whole number, or `roughness` as a SpatRaster.")
    }
    if (!isTRUE(terra::compareGeom(every, grid$raster, lyrs = FALSE, crs = TRUE, ext = FALSE,
                                    rowcol = FALSE, res = FALSE, stopOnError = FALSE))) {
      stop_arg("every", "must be in the coordinate reference system of `roughness`",
               "Project the template with terra::project() first.")
    }
    template <- terra::rast(every, nlyrs = 1)
    resolution <- terra::res(template)
    extent <- as.vector(terra::ext(template))
    xs <- extent[["xmin"]] + resolution[1] / 2 + (seq_len(terra::ncol(template)) - 1) * resolution[1]
    ys <- extent[["ymin"]] + resolution[2] / 2 + (seq_len(terra::nrow(template)) - 1) * resolution[2]
  } else {
    if (!is.numeric(every) || length(every) != 1 || !is.finite(every) || every < 1 ||
        every != round(every)) {
      stop_arg("every", "must be a whole number of at least 1 or a template SpatRaster",
               "Use every = 1 for every cell, every = 2 for every second cell, and so on.")
    }
    k <- min(every, max(dim(grid$values)))
    cols <- seq(1, ncol(grid$values), by = k)
    rows <- seq(1, nrow(grid$values), by = k)
    xs <- grid$x0 + (cols - 1) * grid$dx
    ys <- grid$y0 + (rows - 1) * grid$dy
    template <- NULL
    if (!is.null(grid$raster)) {
      template <- if (k == 1) terra::rast(grid$raster, nlyrs = 1) else {
        terra::rast(nrows = length(rows), ncols = length(cols),
                    xmin = grid$x0 - k * grid$dx / 2, xmax = grid$x0 + (length(cols) - 0.5) * k * grid$dx,
                    ymin = grid$y0 - k * grid$dy / 2, ymax = grid$y0 + (length(rows) - 0.5) * k * grid$dy,
                    crs = terra::crs(grid$raster))
      }
    }
  }
  x <- rep(xs, each = length(ys))
  y <- rep(ys, times = length(xs))
  e <- map_extent(grid)
  list(x = x, y = y, xs = xs, ys = ys, dims = c(length(ys), length(xs)), template = template,
       on_map = x >= e[["x_min"]] & x <= e[["x_max"]] & y >= e[["y_min"]] & y <= e[["y_max"]])
}

map_tile_cells <- function(tile_size, dims) {
  if (is.null(tile_size)) {
    workers <- if (requireNamespace("future", quietly = TRUE)) future::nbrOfWorkers() else 1
    if (!is.finite(workers)) workers <- 64
    tile_size <- ceiling(min(256, max(32, sqrt(prod(as.double(dims)) / (4 * workers)))))
  }
  if (!is.numeric(tile_size) || length(tile_size) != 1 || !is.finite(tile_size) ||
      tile_size < 1 || tile_size != round(tile_size)) {
    stop_arg("tile_size", "must be a whole number of cells, at least 1",
             "Leave it NULL to have it chosen for the plan.")
  }
  as.integer(rose_block_size * ceiling(min(tile_size, 2^30) / rose_block_size))
}

# One output: the points x directions matrix as an array over the output
# grid, or as a SpatRaster with one layer per direction.
map_layers <- function(values, points, labels) {
  dims <- points$dims
  if (is.null(points$template)) {
    out <- array(values, c(dims, length(labels)), dimnames = list(NULL, NULL, labels))
    attr(out, "x") <- points$xs
    attr(out, "y") <- points$ys
    return(out)
  }
  per_direction <- lapply(seq_along(labels), function(d) matrix(values[, d], dims[1], dims[2]))
  names(per_direction) <- labels
  grid_output(per_direction, list(raster = points$template))
}
