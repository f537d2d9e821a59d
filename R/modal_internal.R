# Internals of the modal functions: the one call of the native routine,
# argument checks and conversions between map and grid coordinates.

# The one call of the native routine. Grid row r (0-based) is matrix row
# r + 1, so the routine's rows run northward and its columns eastward: its
# "wind_row" is the northward component.
# `terrain` is the routine's own row-major vector (terrain_vector()) of a
# grid of `shape` cells of `dx`: the routine reads it where it is, so a
# caller that keeps its terrain in this form holds no other copy of it
# during the solve.
modal_call <- function(terrain, shape, dx, setup, wind, roughness_length, reference_height,
                       tolerance, max_iterations, sample_height, sample_row, sample_col,
                       test_vector = NULL, targets = NULL) {
  with_routine_errors(
    .Call(`_pelmarok_modal_native`, terrain, shape[1], shape[2], dx,
          setup$inverse_scale, as.vector(setup$modal_metric), as.vector(setup$preconditioner),
          setup$preconditioner_eigenvalues, setup$forcing, setup$boundary_weight,
          wind[[1]], wind[[2]], sample_height, roughness_length, reference_height,
          sample_row, sample_col, tolerance, as.integer(max_iterations),
          test_vector, targets),
    function(message) {
      explain_modal_failure(message, list(tolerance = tolerance, max_iterations = max_iterations))
    })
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
  if (is_spat_raster(terrain) && !all(vapply(list(cell_size, x0, y0), is.null, logical(1)))) {
    stop_arg("terrain", paste("is a SpatRaster, which carries its own origin and cell size;",
                              "do not also give cell_size, x0 or y0"))
  }
  grid <- as_grid(terrain, "terrain", x0 = x0, y0 = y0, dx = cell_size, size_arg = "cell_size")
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

# Eastward and northward components of winds given by where they come from.
wind_components <- function(direction, speed) {
  radians <- direction * pi / 180
  list(east = -speed * sin(radians), north = -speed * cos(radians))
}

grid_centre <- function(grid) {
  dims <- grid_dims(grid)
  c(grid$x0 + (dims[2] - 1) * grid$dx / 2, grid$y0 + (dims[1] - 1) * grid$dy / 2)
}

# Fractional 0-based grid position of a map point; the sample must lie
# between the outermost cell centres.
grid_position <- function(point, grid, arg) {
  point <- single_point(point, arg, grid$raster, "terrain")
  if (!is.numeric(point) || length(point) != 2 || !all(is.finite(point))) {
    stop_arg(arg, "must be two finite map coordinates c(x, y)")
  }
  # a named point is read by name, so c(y = , x = ) is not taken as (x, y)
  if (all(c("x", "y") %in% names(point))) point <- point[c("x", "y")]
  col <- (point[[1]] - grid$x0) / grid$dx
  row <- (point[[2]] - grid$y0) / grid$dy
  dims <- grid_dims(grid)
  if (row < 0 || row > dims[1] - 1 || col < 0 || col > dims[2] - 1) {
    stop_arg(arg, "must lie between the centres of the outermost cells of the terrain")
  }
  c(x = point[[1]], y = point[[2]], row = row, col = col)
}

target_points <- function(targets, grid, arg = "targets") {
  table <- point_table(targets, arg, c("x", "y", "height"), grid$raster, "terrain")
  x <- table$x
  y <- table$y
  height <- table$height
  col <- (x - grid$x0) / grid$dx
  row <- (y - grid$y0) / grid$dy
  if (any(height <= 0 | height > flow_limits$height)) {
    stop_arg(arg, sprintf("has heights outside 0 to %s m (the first: row %d)",
                          format(flow_limits$height),
                          which(height <= 0 | height > flow_limits$height)[1]),
             hint = "Heights are metres above the local terrain and must be positive.")
  }
  dims <- grid_dims(grid)
  outside <- row < 0 | row > dims[1] - 1 | col < 0 | col > dims[2] - 1
  if (any(outside)) {
    stop_arg(arg, sprintf(
      "has %d point%s outside the centres of the outermost cells of the terrain (first: row %d)",
      sum(outside), if (sum(outside) == 1) "" else "s", which(outside)[1]))
  }
  list(x = x, y = y, height = height, row = row, col = col,
       attributes = site_attributes(table, arg, target_wind_columns))
}

target_wind_columns <- c("x", "y", "height", "u", "v", "w", "speed")

# The wind at targets as modal_flow() returns it: a row per target, with
# the attributes of spatial points after the wind's own columns.
target_wind <- function(points, sampled, speed) {
  wind <- data.frame(x = points$x, y = points$y, height = points$height,
                     u = sampled[, 1], v = sampled[, 2], w = sampled[, 3], speed = speed)
  if (is.null(points$attributes)) wind else cbind(wind, points$attributes)
}

# Height of the samples that stand for the surface: the routine samples
# only above it, and the modes change by a factor exp(-lambda h), about
# 1 - 1e-7 here, between the surface and this height.
surface_height <- 1e-6

# Batch targets at every cell centre, row by row from the south.
field_targets <- function(grid, height) {
  n_rows <- nrow(grid$values)
  n_cols <- ncol(grid$values)
  cbind(rep(seq_len(n_rows) - 1, each = n_cols), rep(seq_len(n_cols) - 1, times = n_rows),
        height)
}

# Batch results at field_targets() as matrices shaped like the grid.
wind_field <- function(winds, shape) {
  as_grid_matrix <- function(v) matrix(v, shape[1], shape[2], byrow = TRUE)
  u <- as_grid_matrix(winds[, 1])
  v <- as_grid_matrix(winds[, 2])
  list(u = u, v = v, w = as_grid_matrix(winds[, 3]), speed = sqrt(u^2 + v^2))
}

# Periodic central-difference slopes of the terrain toward east and north,
# as the solver takes them.
terrain_slopes <- function(grid) {
  z <- grid$values
  n_rows <- nrow(z)
  n_cols <- ncol(z)
  east <- c(2:n_cols, 1)
  west <- c(n_cols, 1:(n_cols - 1))
  north <- c(2:n_rows, 1)
  south <- c(n_rows, 1:(n_rows - 1))
  list(east = (z[, east] - z[, west]) / (2 * grid$dx),
       north = (z[north, ] - z[south, ]) / (2 * grid$dy))
}

# terrain_slopes() of a grid with square cells of `dx`, at its cells (rows,
# cols), 1-based, only: the same differences without grid-sized arrays.
# `z` is the grid's row-major vector (terrain_vector()) and `shape` its
# rows and columns.
cell_slopes <- function(z, shape, dx, rows, cols) {
  n_rows <- shape[1]
  n_cols <- shape[2]
  east <- cols %% n_cols + 1
  west <- (cols - 2) %% n_cols + 1
  north <- rows %% n_rows + 1
  south <- (rows - 2) %% n_rows + 1
  at <- function(r, c) z[(r - 1) * n_cols + c]
  list(east = (at(rows, east) - at(rows, west)) / (2 * dx),
       north = (at(north, cols) - at(south, cols)) / (2 * dx))
}

# What is left of the flow through the ground: the component of the
# background wind plus the terrain's disturbance along the upward surface
# normal (-sx, -sy, 1) / sqrt(1 + sx^2 + sy^2) at the user's cells, from
# winds sampled there at surface_height. The slopes are the domain's plus
# the regional plane's, and the wind is turned into the world's frame as
# the results are (plane_to_world()), for the background wind at the
# reference height.
surface_residual <- function(ground, domain, request, wind, inputs) {
  through <- surface_through_flow(ground, domain, request, wind, inputs)
  c(rms = sqrt(mean(through^2)), max = max(abs(through)))
}

# The flow through the ground at each of the request's cells, formed a
# run of cells at a time (index_runs()).
surface_through_flow <- function(ground, domain, request, wind, inputs) {
  profile <- wind_profile(surface_height, inputs)
  through <- numeric(nrow(ground))
  for (part in index_runs(nrow(ground))) {
    cells <- cell_positions(request$cells, part)
    at <- cell_slopes(domain$terrain, domain$shape, domain$dx, cells$row + 1, cells$col + 1)
    slope_east <- at$east + domain$slope[["east"]]
    slope_north <- at$north + domain$slope[["north"]]
    world <- plane_to_world(wind[[1]] + (ground[part, 1] - wind[[1]] * profile),
                            wind[[2]] + (ground[part, 2] - wind[[2]] * profile), ground[part, 3],
                            domain$slope)
    through[part] <- (world$w - world$u * slope_east - world$v * slope_north) /
      sqrt(1 + slope_east^2 + slope_north^2)
  }
  through
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) stop_arg(arg, "must be TRUE or FALSE")
  invisible(x)
}
