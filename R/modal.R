#' Terrain-following flow over a periodic terrain grid
#'
#' Solves the modal flow problem for one background wind over a terrain
#' grid and samples the wind at a site or at a set of target points.
#'
#' **Grid.** A terrain matrix has row 1 as the southernmost row and columns
#' running east; a terra `SpatRaster` (north-up, as terra stores it) is
#' turned around on the way in. Cells must be square. Without a raster, the
#' cell centres are at `x = x0 + (j - 1) * cell_size` (column `j`) and
#' `y = y0 + (i - 1) * cell_size` (row `i`), with `x0 = y0 = cell_size / 2`
#' unless given, so the map starts at (0, 0). The grid is treated as one
#' period of a doubly periodic landscape: flow leaving the east edge comes
#' back in at the west edge, so leave a margin of gentle terrain around what
#' matters, or taper the terrain toward its edges.
#'
#' **Wind.** `direction` is in degrees clockwise from north and names where
#' the wind comes from (270 = from the west); `speed` is the background
#' speed at `reference_height` above the terrain. Its eastward and northward
#' components are \eqn{u = -speed \sin(direction)} and
#' \eqn{v = -speed \cos(direction)}. With height \eqn{h} the background wind
#' follows the logarithmic profile
#' \eqn{\log(1 + h/z_0) / \log(1 + h_{ref}/z_0)}. Winds in the result are
#' `u` (east), `v` (north) and `w` (up), in the unit of `speed`.
#'
#' **Heights.** Heights of sites and targets are heights above the local
#' terrain, in the unit of the terrain and the cell size (metres).
#'
#' **Modes.** The flow's disturbance is the gradient of a potential made of
#' K vertical modes, mode m decaying as \eqn{\exp(-\lambda_m \zeta)} with
#' height \eqn{\zeta} above the terrain; `setup` carries the \eqn{\lambda_m},
#' the modal metric, the spectral preconditioner, the forcing and the weight
#' of the surface condition (see [modal_setup()]).
#'
#' @param terrain Terrain heights: a numeric matrix (row 1 south, columns
#'   east) or a single-layer terra `SpatRaster`. No missing values.
#' @param setup The modal inputs, as made by [modal_setup()]: a list with
#'   `inverse_scale` (K positive numbers), `modal_metric` and
#'   `preconditioner` (K x K matrices), `preconditioner_eigenvalues` (K
#'   positive numbers), `forcing` (K numbers) and `boundary_weight` (one
#'   non-negative number).
#' @param direction Background wind direction, degrees clockwise from north,
#'   where the wind comes from.
#' @param speed Background wind speed at `reference_height`.
#' @param height Height above the terrain of the site sample.
#' @param site Where to sample the wind: `c(x, y)` in map coordinates. The
#'   default is the centre of the grid. Ignored when `targets` is given.
#' @param targets Optional set of points: a data frame or matrix with
#'   columns `x`, `y` (map coordinates) and `height` (above the terrain),
#'   taken by name or else by position.
#' @param cell_size Cell size of a terrain matrix (default 1); a raster
#'   carries its own.
#' @param x0,y0 Map coordinates of the centre of the south-west cell of a
#'   terrain matrix (defaults `cell_size / 2`).
#' @param roughness_length Roughness length \eqn{z_0} of the background wind
#'   profile.
#' @param reference_height Height \eqn{h_{ref}} at which `speed` is given.
#' @param tolerance Relative residual at which the iteration stops. The
#'   solve fails when the residual recomputed from the solution exceeds
#'   1.01 times this.
#' @param max_iterations Largest number of conjugate-gradient steps.
#' @return An object of class `"modal_flow"`: a list with `wind` (for a
#'   site, a named vector `u`, `v`, `w`, `speed`; for targets, a data frame
#'   with columns `x`, `y`, `height`, `u`, `v`, `w`, `speed`),
#'   `iterations`, `relative_residual`, `boundary_rms` and `boundary_max`
#'   (root mean square and largest surface residual over the grid; `NA` with
#'   targets), and the inputs that produced them.
#' @seealso [modal_setup()], [modal_operator_test()]
#' @export
#' @examples
#' # a Gaussian hill 30 m high on a 40 x 40 grid of 10 m cells
#' xy <- expand.grid(x = 1:40, y = 1:40)
#' hill <- matrix(30 * exp(-((xy$x - 20.5)^2 + (xy$y - 20.5)^2) / 40), 40, 40)
#' # wind from the west, sampled 10 m above the crest
#' modal_flow(hill, modal_setup(), direction = 270, speed = 5, cell_size = 10,
#'            site = c(200, 200), height = 10)
modal_flow <- function(terrain, setup = modal_setup(), direction = 270, speed = 5, height = 10,
                       site = NULL, targets = NULL, cell_size = NULL, x0 = NULL, y0 = NULL,
                       roughness_length = 0.03, reference_height = 10,
                       tolerance = 1e-8, max_iterations = 1000L) {
  grid <- modal_grid(terrain, cell_size, x0, y0)
  setup <- check_modal_setup(setup)
  check_scalar(direction, "direction")
  check_scalar(speed, "speed", min = 0)
  check_scalar(roughness_length, "roughness_length", min = 0, strict = TRUE)
  check_scalar(reference_height, "reference_height", min = 0, strict = TRUE)
  check_scalar(tolerance, "tolerance", min = 0, strict = TRUE)
  check_scalar(max_iterations, "max_iterations", min = 1)

  wind <- wind_components(direction, speed)
  common <- list(grid = grid, setup = setup, wind = wind,
                 roughness_length = roughness_length, reference_height = reference_height,
                 tolerance = tolerance, max_iterations = max_iterations)
  if (is.null(targets)) {
    check_scalar(height, "height", min = 0, strict = TRUE)
    at <- grid_position(if (is.null(site)) grid_centre(grid) else site, grid, "site")
    out <- do.call(modal_call, c(common, list(sample_height = height, sample_row = at[["row"]],
                                              sample_col = at[["col"]])))
    site_wind <- c(u = out$target[1], v = out$target[2], w = out$target[3])
    result <- list(wind = c(site_wind, speed = sqrt(sum(site_wind[1:2]^2))),
                   site = c(x = at[["x"]], y = at[["y"]]), height = height,
                   boundary_rms = out$boundary_rms, boundary_max = out$boundary_max)
  } else {
    points <- target_points(targets, grid)
    out <- do.call(modal_call, c(common, list(
      sample_height = reference_height, sample_row = 0, sample_col = 0,
      targets = cbind(points$row, points$col, points$height))))
    wind <- out$targets
    result <- list(wind = data.frame(x = points$x, y = points$y, height = points$height,
                                     u = wind[, 1], v = wind[, 2], w = wind[, 3],
                                     speed = sqrt(wind[, 1]^2 + wind[, 2]^2)),
                   boundary_rms = NA_real_, boundary_max = NA_real_)
  }
  result <- c(list(iterations = out$iterations, relative_residual = out$relative_residual),
              result,
              list(direction = direction, speed = speed, n_modes = length(setup$inverse_scale),
                   grid = grid[c("x0", "y0", "dx", "dy")], dim = dim(grid$values)))
  structure(result, class = "modal_flow")
}

#' @export
print.modal_flow <- function(x, digits = 4, ...) {
  cat(sprintf("Modal flow: %d mode%s on a %d x %d grid of %s m cells\n", x$n_modes,
              if (x$n_modes == 1) "" else "s", x$dim[1], x$dim[2], format(x$grid$dx)))
  cat(sprintf("Background wind %s from %s degrees; %d iteration%s, relative residual %s\n",
              format(x$speed, digits = digits), format(x$direction, digits = digits),
              x$iterations, if (x$iterations == 1) "" else "s",
              format(x$relative_residual, digits = 3)))
  if (is.data.frame(x$wind)) {
    cat(sprintf("Wind at %d target%s:\n", nrow(x$wind), if (nrow(x$wind) == 1) "" else "s"))
    print(utils::head(x$wind, 10), digits = digits, row.names = FALSE)
    if (nrow(x$wind) > 10) cat(sprintf("... and %d more\n", nrow(x$wind) - 10))
  } else {
    cat(sprintf("Wind at (%s, %s), %s above the terrain:\n", format(x$site[["x"]]),
                format(x$site[["y"]]), format(x$height)))
    print(x$wind, digits = digits)
    cat(sprintf("Surface residual: rms %s, max %s\n", format(x$boundary_rms, digits = 3),
                format(x$boundary_max, digits = 3)))
  }
  invisible(x)
}

#' Apply the modal operator and the preconditioner to a field
#'
#' A window on the solver's two building blocks: the modal operator
#' \eqn{A} and the spectral preconditioner, each applied once to the given
#' modal field, on the grid and with the modal inputs of a solve. Useful for
#' checking modal inputs: with an exact preconditioner, applying one after
#' the other returns the field.
#'
#' @inheritParams modal_flow
#' @param x The modal field: an array of dimension `c(nrow, ncol, K)` (grid
#'   rows south first, as the terrain matrix; one slice per mode), or a
#'   plain vector of length `K * nrow * ncol` in the solver's own order
#'   (mode by mode, each mode row by row from the south, columns running
#'   fastest).
#' @return A list with `apply` (\eqn{A x}) and `precondition` (the
#'   preconditioner applied to `x`), each in the form `x` was given in.
#' @seealso [modal_flow()]
#' @export
#' @examples
#' setup <- modal_setup(n_modes = 2)
#' flat <- matrix(0, 8, 8)
#' x <- array(rnorm(128), c(8, 8, 2))
#' out <- modal_operator_test(flat, setup, x, cell_size = 10)
#' # on flat terrain the preconditioner is the operator's exact inverse
#' back <- modal_operator_test(flat, setup, out$apply, cell_size = 10)$precondition
#' max(abs(back - x))
modal_operator_test <- function(terrain, setup, x, cell_size = NULL) {
  grid <- modal_grid(terrain, cell_size, NULL, NULL)
  setup <- check_modal_setup(setup)
  shape <- c(dim(grid$values), length(setup$inverse_scale))
  if (!is.numeric(x) && !is.logical(x)) stop_arg("x", "must be numeric")
  if (length(x) != prod(shape)) {
    stop_arg("x", sprintf("must have %s values (%d x %d cells x %d modes), not %d",
                          format(prod(shape)), shape[1], shape[2], shape[3], length(x)))
  }
  as_array <- !is.null(dim(x))
  if (as_array && !identical(as.integer(dim(x)), as.integer(shape))) {
    stop_arg("x", sprintf("must be an array of dimension c(%d, %d, %d)", shape[1], shape[2], shape[3]))
  }
  vector <- if (as_array) modal_vector(x) else as.double(x)
  out <- modal_call(grid, setup, wind = c(0, 0), roughness_length = 0.03, reference_height = 10,
                    tolerance = 1, max_iterations = 1L, sample_height = 10,
                    sample_row = 0, sample_col = 0, test_vector = vector)
  if (as_array) out <- lapply(out, modal_array, shape = shape)
  out
}

# The one call of the native routine. Grid row r (0-based) is matrix row
# r + 1, so the routine's rows run northward and its columns eastward: its
# "wind_row" is the northward component.
modal_call <- function(grid, setup, wind, roughness_length, reference_height, tolerance,
                       max_iterations, sample_height, sample_row, sample_col,
                       test_vector = NULL, targets = NULL) {
  .Call(`_pelmarok_modal_native`, terrain_vector(grid),
        nrow(grid$values), ncol(grid$values), grid$dx,
        setup$inverse_scale, as.vector(setup$modal_metric), as.vector(setup$preconditioner),
        setup$preconditioner_eigenvalues, setup$forcing, setup$boundary_weight,
        wind[[1]], wind[[2]], sample_height, roughness_length, reference_height,
        sample_row, sample_col, tolerance, as.integer(max_iterations),
        test_vector, targets)
}

# A modal field as an array [row (south first), column, mode] and as the
# routine's mode-major, row-major vector.
modal_vector <- function(a) {
  as.vector(vapply(seq_len(dim(a)[3]), function(m) as.vector(t(a[, , m])),
                   numeric(dim(a)[1] * dim(a)[2])))
}

modal_array <- function(v, shape) {
  cells <- shape[1] * shape[2]
  a <- array(0, shape)
  for (m in seq_len(shape[3])) {
    a[, , m] <- matrix(v[(m - 1) * cells + seq_len(cells)], shape[1], shape[2], byrow = TRUE)
  }
  a
}

modal_grid <- function(terrain, cell_size, x0, y0) {
  grid <- as_grid(terrain, "terrain", x0 = x0, y0 = y0, dx = cell_size)
  if (!isTRUE(all.equal(grid$dx, grid$dy, tolerance = 1e-9))) {
    stop_arg("terrain", sprintf(paste0(
      "has %s x %s cells; the flow solver needs square cells, so resample it first, ",
      "for example with terra::resample() onto a grid of equal x and y resolution"),
      format(grid$dx), format(grid$dy)))
  }
  if (nrow(grid$values) < 3 || ncol(grid$values) < 3) {
    stop_arg("terrain", "must have at least 3 rows and 3 columns")
  }
  grid
}

check_modal_setup <- function(setup) {
  fields <- c("inverse_scale", "modal_metric", "preconditioner",
              "preconditioner_eigenvalues", "forcing", "boundary_weight")
  if (!is.list(setup) || !all(fields %in% names(setup))) {
    stop_arg("setup", paste("must be a modal setup (see modal_setup()) with",
                            paste0("`", fields, "`", collapse = ", ")))
  }
  k <- length(setup$inverse_scale)
  if (k < 1) stop_arg("setup", "must have at least one mode")
  for (f in c("modal_metric", "preconditioner")) {
    if (length(setup[[f]]) != k * k) stop_arg("setup", sprintf("must have a %d x %d `%s`", k, k, f))
  }
  for (f in c("preconditioner_eigenvalues", "forcing")) {
    if (length(setup[[f]]) != k) stop_arg("setup", sprintf("must have %d `%s`", k, f))
  }
  for (f in fields) {
    value <- setup[[f]]
    if (!is.numeric(value) || !all(is.finite(value))) {
      stop_arg("setup", sprintf("must have finite numeric `%s`", f))
    }
  }
  if (any(setup$inverse_scale <= 0)) stop_arg("setup", "must have positive `inverse_scale`")
  if (any(setup$preconditioner_eigenvalues <= 0)) {
    stop_arg("setup", "must have positive `preconditioner_eigenvalues`")
  }
  if (length(setup$boundary_weight) != 1 || setup$boundary_weight < 0) {
    stop_arg("setup", "must have a single non-negative `boundary_weight`")
  }
  setup
}

check_scalar <- function(x, arg, min = -Inf, strict = FALSE) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x)) {
    stop_arg(arg, "must be a single finite number")
  }
  if (x < min || (strict && x == min)) {
    stop_arg(arg, sprintf("must be %s %s", if (strict) "greater than" else "at least", format(min)))
  }
  invisible(x)
}

# Eastward and northward components of a wind given by where it comes from.
wind_components <- function(direction, speed) {
  radians <- direction * pi / 180
  c(east = -speed * sin(radians), north = -speed * cos(radians))
}

grid_centre <- function(grid) {
  c(grid$x0 + (ncol(grid$values) - 1) * grid$dx / 2,
    grid$y0 + (nrow(grid$values) - 1) * grid$dy / 2)
}

# Fractional 0-based grid position of a map point; the sample must lie
# between the outermost cell centres.
grid_position <- function(point, grid, arg) {
  if (!is.numeric(point) || length(point) != 2 || !all(is.finite(point))) {
    stop_arg(arg, "must be two finite map coordinates c(x, y)")
  }
  col <- (point[[1]] - grid$x0) / grid$dx
  row <- (point[[2]] - grid$y0) / grid$dy
  if (row < 0 || row > nrow(grid$values) - 1 || col < 0 || col > ncol(grid$values) - 1) {
    stop_arg(arg, "must lie between the centres of the outermost cells of the terrain")
  }
  c(x = point[[1]], y = point[[2]], row = row, col = col)
}

target_points <- function(targets, grid) {
  if (is.data.frame(targets)) targets <- as.matrix(targets)
  if (!is.matrix(targets) || !is.numeric(targets) || ncol(targets) != 3) {
    stop_arg("targets", "must be a data frame or matrix with columns x, y and height")
  }
  if (all(c("x", "y", "height") %in% colnames(targets))) {
    targets <- targets[, c("x", "y", "height"), drop = FALSE]
  }
  x <- as.double(targets[, 1])
  y <- as.double(targets[, 2])
  height <- as.double(targets[, 3])
  col <- (x - grid$x0) / grid$dx
  row <- (y - grid$y0) / grid$dy
  if (!all(is.finite(c(x, y, height)))) stop_arg("targets", "must contain only finite values")
  if (any(height <= 0)) stop_arg("targets", "must have heights above 0")
  outside <- row < 0 | row > nrow(grid$values) - 1 | col < 0 | col > ncol(grid$values) - 1
  if (any(outside)) {
    stop_arg("targets", sprintf(
      "has %d point%s outside the centres of the outermost cells of the terrain (first: row %d)",
      sum(outside), if (sum(outside) == 1) "" else "s", which(outside)[1]))
  }
  list(x = x, y = y, height = height, row = row, col = col)
}
