# Ranges of the flow solver's inputs. Every value the routine accepts is
# finite, but products of extreme ones are not: a roughness length of
# 1e-310 makes the wind profile 0/0, a cell of 1e-310 m or terrain scaled by
# 1e150 makes slopes whose squares overflow, a speed of 1e200 overflows the
# right-hand side. The limits are far outside real winds and terrain, so
# anything beyond them is a unit mix-up, and is refused by name.

flow_limits <- list(
  roughness_length = c(1e-6, 10),   # metres; calm water is about 2e-4
  height = 1e4,                     # metres above the terrain
  speed = 1e4,                      # in the unit of speed, m/s for real winds
  cell_size = c(1e-3, 1e6),         # metres
  terrain = 1e6,                    # metres, height magnitude
  slope = 100                       # rise over run between neighbouring cells
)

check_flow_ranges <- function(grid, speed, height, roughness_length, reference_height) {
  check_flow_parameters(grid, speed, height, roughness_length, reference_height)
  check_terrain_range(grid)
}

# The ranges that do not depend on the terrain's values.
check_flow_parameters <- function(grid, speed, height, roughness_length, reference_height) {
  z0 <- flow_limits$roughness_length
  if (roughness_length < z0[1] || roughness_length > z0[2]) {
    stop_arg("roughness_length", sprintf("is %s m, outside %s to %s m", format(roughness_length),
                                         format(z0[1]), format(z0[2])),
             hint = "Roughness lengths of real surfaces lie between about 2e-4 m (water) and 2 m (cities, forests).")
  }
  for (name in c("height", "reference_height")) {
    value <- get(name)
    # The profile log(1 + z / z0) is the mean wind above the roughness
    # elements; at or below z0 it would scale the wind by the ratio of two
    # tiny logarithms, tens of times the real speed.
    if (value <= roughness_length) {
      stop_arg(name, below_roughness_length(value, roughness_length), hint = paste(
        "Heights are metres above the terrain and must be above the roughness elements;",
        "check the units of", sprintf("`%s` and `roughness_length`.", name)))
    }
    if (value > flow_limits$height) {
      stop_arg(name, sprintf("is %s m, above %s m", format(value), format(flow_limits$height)),
               hint = "Heights are metres above the terrain, within the lowest few hundred metres of the atmosphere.")
    }
  }
  if (any(speed > flow_limits$speed)) {
    stop_arg("speed", sprintf("has a speed of %s, above %s", format(max(speed)),
                              format(flow_limits$speed)),
             hint = "Give wind speeds in m/s (the flow is linear: a unit speed gives the wind per m/s).")
  }
  size <- flow_limits$cell_size
  if (grid$dx < size[1] || grid$dx > size[2]) {
    what <- sprintf("has cells of %s m, outside %s to %s m", format(grid$dx), format(size[1]),
                    format(size[2]))
    if (is.null(grid$raster)) {
      stop_arg("cell_size", sprintf("is %s m, outside %s to %s m", format(grid$dx),
                                    format(size[1]), format(size[2])),
               hint = "Give the cell size of the terrain matrix in metres.")
    }
    stop_arg("terrain", what, hint = "Project the raster to a metric coordinate system first (terra::project()).")
  }
  invisible()
}

# Heights and slopes of the terrain: the whole grid, or a band `z` of it
# whose first row is grid row `first_row` (the tiled flow checks a DEM
# band by band as it reads it).
check_terrain_range <- function(grid, z = grid$values, first_row = 1L) {
  if (max(abs(z)) > flow_limits$terrain) {
    at <- which(abs(z) == max(abs(z)), arr.ind = TRUE)[1, ]
    stop_arg("terrain", sprintf("has a height of %s m at %s", format(z[at[1], at[2]]),
                                cell_location(grid, at[[1]] + first_row - 1L, at[[2]])),
             hint = "Give terrain heights in metres.")
  }
  east <- abs(z[, -1, drop = FALSE] - z[, -ncol(z), drop = FALSE]) / grid$dx
  north <- abs(z[-1, , drop = FALSE] - z[-nrow(z), , drop = FALSE]) / grid$dy
  steepest <- max(east, north)
  if (steepest > flow_limits$slope) {
    at <- if (max(east) >= max(north)) which(east == max(east), arr.ind = TRUE)[1, ] else
      which(north == max(north), arr.ind = TRUE)[1, ]
    stop_arg("terrain", sprintf(
      "rises %s m per metre between neighbouring cells at %s, steeper than any terrain",
      format(steepest, digits = 3), cell_location(grid, at[[1]] + first_row - 1L, at[[2]])),
      hint = sprintf("Check that the terrain heights and %s are both in metres.",
                     if (is.null(grid$raster)) "`cell_size`" else "the raster's resolution"))
  }
  invisible()
}

below_roughness_length <- function(value, roughness_length) {
  sprintf("is %s m: it must be greater than `roughness_length` (%s m)", format(value),
          format(roughness_length))
}

# Target heights against the roughness length, like the flow's `height`.
check_target_heights <- function(targets, roughness_length, arg = "targets", raster = NULL) {
  height <- point_table(targets, arg, c("x", "y", "height"), raster, "terrain")$height
  # Heights of zero or less are refused with the others out of range, by
  # target_points().
  low <- which(height > 0 & height <= roughness_length)
  if (length(low) > 0) {
    stop_arg(arg, sprintf("has a height of %s m (row %d): heights must be greater than `roughness_length` (%s m)",
                          format(height[low[1]]), low[1], format(roughness_length)),
             hint = "Heights are metres above the local terrain, above the roughness elements.")
  }
  invisible()
}
