#' Wind-speed maps for a time series of background winds
#'
#' The mean wind speed at `height` above the terrain over a series of
#' background winds, for every cell of the terrain grid: [site_wind()] for
#' every cell at once. With a roughness map on the same grid, each cell's
#' speed is scaled by its own exposure-rose factors, looked up by direction
#' as `site_wind()` looks up `sector_factors`.
#'
#' **How.** The flow is linear in the background wind, so two solves of
#' [modal_flow()] for unit winds toward the east and toward the north give
#' the wind at every cell for any background wind. A wind of speed `s` from
#' direction `d` gives at a cell `s` times the speed of the unit wind from
#' `d`, times the cell's factor for the direction of the wind there. That
#' per-cell speed is worked out once per distinct direction, so a year of
#' hourly winds in whole degrees costs at most 360 passes over the grid.
#' Per cell and time step the result equals `site_wind()` at that cell with
#' the basis of [wind_basis()] and the factors of [exposure_roses()] (to
#' about 1e-15 relative).
#'
#' **Lee shelter.** Over terrain steep enough for the separation envelope
#' of [modal_flow()], a wind and its reverse give different flows, and the
#' unit winds toward west and south are solved as well (four solves, as in
#' [wind_basis()]); a wind takes the responses of the two sides it blows
#' from, weighted by its components. `separation = FALSE` (through `...`)
#' gives the flow without shelter from two solves.
#'
#' **A site and the map's cell.** A map gives the wind at each cell's
#' centre. A site elsewhere in a cell gets the flow interpolated bilinearly
#' between the four cell centres around it (see [wind_basis()]), and its
#' exposure rose traced from the site itself, so it differs from the map's
#' value at that cell by as much as the wind changes within a cell: on the
#' flanks and crests of hills a few cells across, a few per cent. A site at
#' the cell's centre, \eqn{x_0 + (c - 1) dx}, \eqn{y_0 + (r - 1) dy} for
#' row \eqn{r} (from the south) and column \eqn{c}, gets the map's value;
#' where the wind changes much within a cell, a finer grid resolves it.
#'
#' **Missing winds.** A time step whose `speed` or `direction` is `NA` is
#' left out of the mean (its map is `NA` with `hours = TRUE`); the mean is
#' over the remaining steps.
#'
#' **Large DEMs.** A DEM too large for one solve of the flow is solved in
#' tiles (see "Large DEMs: tiles" in [modal_flow()]; `tile_size` and
#' `tile_halo` pass through `...`). The speeds are then made band by band of
#' tiles, the exposure factors of a roughness map too (each band with a
#' margin of `max_fetch`), and with `filename` each band goes straight into
#' a GeoTIFF: a DEM on disk larger than memory becomes a wind map on disk,
#' and the main process never holds either whole. Without `filename` the
#' map is returned in memory as usual.
#'
#' @param terrain Terrain heights, as for [modal_flow()]: a numeric matrix
#'   (row 1 south, columns east) or a terra `SpatRaster`.
#' @param speed Background wind speeds (m/s) at the flow's reference
#'   height, one per time step (hourly or any other step); `NA` for a gap.
#' @param direction Background wind directions, degrees clockwise from north
#'   naming where the wind comes from, one per time step (or one for all).
#' @param roughness Optional roughness lengths (m) on the terrain's grid: a
#'   matrix of the terrain matrix's shape, or a `SpatRaster` with the terrain
#'   raster's geometry (or the result of [landcover_roughness()] on that
#'   grid, with its displacement heights). Each cell's speed is then scaled by its factors from
#'   [exposure_map()].
#' @param height Height above the terrain (m) of the wind, for the flow and
#'   for the roses.
#' @param ... Further arguments of [modal_flow()], such as `setup`,
#'   `cell_size`, `x0`, `y0`, `roughness_length` or `reference_height`,
#'   `surface_layer = FALSE` for pure potential flow instead of the wind a
#'   mast would see, or `tile_size` and `tile_halo` for tiles.
#' @param blend_height Blending height (m above the ground) of the exposure
#'   roses, where the wind is the same over any land cover; it must lie
#'   above `height`. By default 60 m up to a `height` of 20 m and three
#'   times `height` above that, so hub heights of 80-150 m need nothing
#'   more. Below it each cell's land cover upwind sets its factor; at and
#'   above it land cover no longer acts cell by cell, and only the flow's
#'   own `roughness_length` shapes the wind. See [exposure_rose()].
#' @param displacement Displacement height (m) for the roses: a number, or
#'   a map like `roughness`. `NULL` (the default) is none, unless
#'   `roughness` is the two-layer result of [landcover_roughness()], which
#'   is taken as it is. Each cell's rose then works over its own zero plane
#'   (see "Canopies" in [exposure_rose()]); `height` must clear every
#'   cell's \eqn{d + z_0}, or the map is refused with the height to reach.
#'   The terrain flow itself stays at `height` above the terrain.
#' @param rose Arguments of [exposure_map()] for the roughness factors: any of
#'   `n_dir`, `z0_ref`, `blend_height`, `max_fetch`, `boundary`,
#'   `displacement` and `tile_size`. `z0_ref` defaults to the flow's `roughness_length` when one
#'   is given, so a factor of 1 means the wind the flow has.
#' @param hours If `TRUE`, return one map per time step instead of the mean.
#'   In memory the maps, and the copies made on the way (up to 2.5 times
#'   their size for a matrix result, 6.5 times for a raster), must fit the
#'   memory budget (the option `pelmarok.memory_budget`, by default a
#'   quarter of the machine's memory), or the call is refused before any
#'   solve. With `filename`, the maps are written a band of rows at a time
#'   and any number of steps fits.
#' @param filename A GeoTIFF file (`.tif`) to write the map to (8-byte
#'   floats, one layer `speed`, or one per time step with `hours = TRUE`);
#'   the result is then a file-backed `SpatRaster`. A matrix terrain gets a
#'   raster without a coordinate reference system.
#' @param overwrite If `TRUE`, replace a file of that name.
#' @return For a matrix terrain, a matrix of mean speeds (m/s) shaped like
#'   the terrain (row 1 south), with attributes `x` and `y` (coordinates of
#'   the columns and rows) and `steps` (the number of time steps averaged);
#'   with `hours = TRUE`, an array `rows x columns x steps`. For a raster
#'   terrain, a `SpatRaster` with the terrain's geometry: one layer `speed`,
#'   or one layer per time step. With `filename`, that `SpatRaster` read
#'   from the file.
#' @seealso [site_wind()] for sites, [wind_basis()], [exposure_map()],
#'   [modal_flow()].
#' @export
#' @examples
#' # a Gaussian hill 30 m high on a 32 x 32 grid of 10 m cells, with a
#' # forest over its western half
#' xy <- expand.grid(x = 1:32, y = 1:32)
#' hill <- matrix(30 * exp(-((xy$x - 16.5)^2 + (xy$y - 16.5)^2) / 30), 32, 32)
#' z0 <- matrix(0.03, 32, 32)
#' z0[, 1:16] <- 0.8
#' # a day of hourly winds, mostly from the west
#' set.seed(1)
#' speed <- 4 + 2 * runif(24)
#' direction <- round(270 + 30 * sin(1:24 / 4))
#' mean_speed <- wind_map(hill, speed, direction, roughness = z0, cell_size = 10,
#'                        rose = list(n_dir = 8, max_fetch = 200))
#' image(attr(mean_speed, "x"), attr(mean_speed, "y"), t(mean_speed), asp = 1,
#'       xlab = "x (m)", ylab = "y (m)", main = "mean wind speed at 10 m (m/s)")
#'
#' # the first three hours as three maps
#' dim(wind_map(hill, speed[1:3], direction[1:3], cell_size = 10, hours = TRUE))
wind_map <- function(terrain, speed, direction, roughness = NULL, height = 10, ...,
                     blend_height = NULL, displacement = NULL,
                     rose = list(), hours = FALSE, filename = NULL, overwrite = FALSE) {
  n_steps <- check_wind_steps(speed, direction)
  if (n_steps == 0) stop_arg("speed", "must have at least one value")
  if (!is.logical(hours) || length(hours) != 1 || is.na(hours)) {
    stop_arg("hours", "must be TRUE or FALSE")
  }
  taken <- intersect(names(list(...)), c("site", "targets", "field"))
  if (length(taken) > 0) {
    stop_arg(taken[1], "is not an argument of wind_map(): the map is the wind at every cell",
             hint = "For the wind at sites use wind_basis() and site_wind(); for a flow's field, modal_flow().")
  }
  rose <- check_map_rose(rose, list(...))
  rose <- map_rose_surface(rose, roughness, blend_height, displacement)
  roughness <- rose$roughness
  rose$roughness <- NULL
  if (hours && is.null(filename)) {
    n_cells <- if (is_spat_raster(terrain)) terra::ncell(terrain) else length(terrain)
    check_hourly_maps_memory(n_cells, n_steps, is_spat_raster(terrain))
  }
  if (is.null(roughness) && length(rose) > 0) {
    stop_arg("rose", "is given without `roughness`",
             "Give the roughness map whose roses these arguments are for, or drop `rose`.")
  }
  if (!is.null(roughness)) {
    check_map_roughness(roughness, terrain)
    if (is.matrix(rose$displacement) || is_spat_raster(rose$displacement)) {
      check_map_roughness(rose$displacement, terrain, "displacement")
    }
  }
  check_output_file(filename, overwrite)
  args <- modal_flow_arguments(terrain, direction = c(270, 180), speed = 1, height = height,
                               field = TRUE, ...)
  args$winds <- data.frame(direction = unit_wind_directions(args), speed = 1)
  speed <- rep_len(as.double(speed), n_steps)
  direction <- rep_len(as.double(direction), n_steps)
  if (all(is.na(speed) | is.na(direction))) {
    warn_plain(sprintf("Every time step (%d) has a missing speed or direction, so the map is all NA.",
                       n_steps),
               hint = "Check the NA values of `speed` and `direction`, or drop those time steps.")
  }
  if (!is.null(args$tiling)) {
    return(tiled_wind_map(args, speed, direction, roughness, height, rose, hours, filename,
                          overwrite))
  }

  unit <- unit_wind_fields(args, roughness, height, rose)
  if (!is.null(filename)) {
    return(wind_map_file(unit$east, unit$north, speed, direction, unit$factors, hours,
                         args$source, filename, overwrite, unit$opposite))
  }
  shape <- dim(unit$east$u)
  out <- wind_map_speeds(unit$east, unit$north, speed, direction, unit$factors, hours,
                         shape = shape, opposite = unit$opposite)
  if (is_spat_raster(terrain)) return(wind_map_raster(out, terrain, hours))
  # Set one by one, in place: out may be the largest object of the call.
  attr(out, "x") <- unit$grid$x0 + (seq_len(shape[2]) - 1) * unit$grid$dx
  attr(out, "y") <- unit$grid$y0 + (seq_len(shape[1]) - 1) * unit$grid$dy
  attr(out, "iterations") <- unit$iterations
  out
}

# What a map of one whole-domain solve is made from: the horizontal wind of
# the unit-wind solves (through the future framework) over the cells, and
# with a roughness map the cells' sector factors (tiles through the future
# framework). With four unit winds (unit_wind_directions()), those toward
# west and south are `opposite`.
unit_wind_fields <- function(args, roughness, height, rose) {
  flows <- whole_modal_flow(args, NULL, NULL, TRUE)
  grid <- flows[[1]]$grid
  list(grid = grid, east = flow_field_uv(flows[[1]]$field),
       north = flow_field_uv(flows[[2]]$field),
       opposite = opposite_fields(lapply(flows, function(f) flow_field_uv(f$field))),
       factors = if (!is.null(roughness)) map_factors(roughness, grid, height, rose),
       iterations = vapply(flows, `[[`, numeric(1), "iterations"))
}

# The fields toward west and south of four unit-wind fields (east, north,
# west, south), or NULL for two.
opposite_fields <- function(fields) {
  if (length(fields) < 4) return(NULL)
  list(west = fields[[3]], south = fields[[4]])
}

# The maps written to a file a band of rows at a time, so that hourly maps
# larger than memory never exist whole: only the unit-wind fields, the
# sector factors and one band's speeds are held. Returns the file-backed
# SpatRaster.
wind_map_file <- function(east, north, speed, direction, factors, hours, grid, filename,
                          overwrite, opposite = NULL) {
  shape <- dim(east$u)
  layers <- if (hours) as.character(seq_along(speed)) else "speed"
  restore_cache <- small_gdal_cache()
  on.exit(restore_cache(), add = TRUE)
  store <- map_store(grid, layers, filename, overwrite)
  on.exit(store$abort(), add = TRUE)
  # About 64 MB of speeds per band (fewer cells under the option, which
  # the tests use to cut small maps into several bands).
  band_cells <- getOption("pelmarok.map_band_cells", 2^23)
  band <- max(1L, as.integer(band_cells %/% (as.double(shape[2]) * length(layers))))
  for (first in seq(1L, shape[1], by = band)) {
    rows <- c(first, min(shape[1], first + band - 1L))
    at <- rows[1]:rows[2]
    cells <- as.vector(outer(at, (seq_len(shape[2]) - 1L) * shape[1], "+"))
    pick <- function(field) list(u = field$u[at, , drop = FALSE], v = field$v[at, , drop = FALSE])
    speeds <- wind_map_speeds(pick(east), pick(north), speed, direction,
                              if (!is.null(factors)) factors[cells, , drop = FALSE], hours,
                              opposite = if (!is.null(opposite)) lapply(opposite, pick))
    n_rows <- length(at)
    store$put(rows, if (hours) {
      lapply(seq_len(ncol(speeds)), function(t) matrix(speeds[, t], n_rows))
    } else {
      list(matrix(as.vector(speeds), n_rows))
    })
  }
  store$finish()
}

# Hourly maps held in memory: refused when they and the copies made on the
# way would not fit the memory budget. Measured peaks (bench/
# wind_map_hours.R): a matrix result 1.3 times its size when solved whole,
# 2.2 times in tiles (the bands' maps, then one array of them); a raster
# about 6 times, in R and in terra as its values go in.
check_hourly_maps_memory <- function(n_cells, n_steps, raster) {
  result <- 8 * as.double(n_cells) * n_steps
  peak <- result * (if (raster) 6.5 else 2.5)
  budget <- flow_memory_budget()
  if (peak <= budget) return(invisible())
  stop_arg("hours", sprintf(paste(
    "would hold %d maps of %.0f cells in memory: %s, and about %s on the way, more than",
    "the memory budget of %s (the option pelmarok.memory_budget)"),
    n_steps, as.double(n_cells), format_bytes(result), format_bytes(peak), format_bytes(budget)),
    paste("Write the maps to a GeoTIFF with `filename =`, which holds one band of rows at a",
          "time; or map fewer time steps; or map the mean speed (hours = FALSE)."))
}

format_bytes <- function(bytes) {
  units <- c(B = 1, kB = 2^10, MB = 2^20, GB = 2^30, TB = 2^40)
  unit <- max(which(bytes >= units), 1L)
  sprintf("%.3g %s", bytes / units[[unit]], names(units)[unit])
}

check_map_rose <- function(rose, flow_args) {
  allowed <- c("n_dir", "z0_ref", "blend_height", "max_fetch", "boundary", "tile_size",
               "displacement")
  if (!is.list(rose) || (length(rose) > 0 && (is.null(names(rose)) || any(names(rose) == "")))) {
    stop_arg("rose", "must be a named list of exposure_map() arguments",
             sprintf("Use names among %s.", paste(allowed, collapse = ", ")))
  }
  unknown <- setdiff(names(rose), allowed)
  if (length(unknown) > 0) {
    stop_arg("rose", sprintf("has %s, which wind_map() cannot pass on", paste(unknown, collapse = ", ")),
             sprintf("Use names among %s; the height is wind_map()'s own `height`.",
                     paste(allowed, collapse = ", ")))
  }
  if (is.null(rose$z0_ref) && !is.null(flow_args$roughness_length)) {
    rose$z0_ref <- flow_args$roughness_length
  }
  rose
}

# The rose arguments with wind_map()'s own blending and displacement
# heights, each given either there or in `rose`, and the roughness split
# from a displacement layer it carries (returned as the element
# `roughness`). `roughness` NULL is left to the caller's check.
map_rose_surface <- function(rose, roughness, blend_height, displacement) {
  for (name in c("blend_height", "displacement")) {
    value <- get(name)
    if (is.null(value)) next
    if (!is.null(rose[[name]])) {
      stop_arg(name, sprintf("is given both as an argument and in `rose`"),
               hint = sprintf("Give `%s` once, as an argument of wind_map().", name))
    }
    rose[[name]] <- value
  }
  if (is.null(roughness)) {
    if (!is.null(rose$displacement) || !is.null(rose$blend_height)) {
      stop_arg(if (!is.null(rose$displacement)) "displacement" else "blend_height",
               "is given without `roughness`, whose exposure factors it is for",
               "Give the roughness map, or drop it.")
    }
    return(rose)
  }
  surface <- rose_surface(roughness, rose$displacement)
  rose$displacement <- surface$displacement
  rose$roughness <- surface$roughness
  rose
}

# The horizontal wind of a flow's field as plain matrices (row 1 south).
flow_field_uv <- function(field) {
  component <- function(name) {
    layer <- field[[name]]
    if (is_spat_raster(layer)) flip_rows(terra::as.matrix(layer, wide = TRUE)) else layer
  }
  list(u = component("u"), v = component("v"))
}

check_map_roughness <- function(roughness, terrain, arg = "roughness") {
  if (is_spat_raster(terrain)) {
    if (!is_spat_raster(roughness) ||
        !isTRUE(terra::compareGeom(roughness, terrain, lyrs = FALSE, crs = TRUE,
                                   stopOnError = FALSE))) {
      stop_arg(arg, "must be a SpatRaster on the terrain raster's grid",
               sprintf("Bring it onto that grid with terra::resample(%s, terrain).", arg))
    }
  } else if (!is.matrix(roughness) || !identical(dim(roughness), dim(terrain))) {
    stop_arg(arg, sprintf("must be a matrix of the terrain's shape, %d x %d",
                          nrow(terrain), ncol(terrain)),
             sprintf("Give the %s of every terrain cell, row 1 south.",
                     if (arg == "roughness") "roughness length" else "displacement height"))
  }
}

# Exposure-map factors on the terrain's grid, as a cells x sectors matrix
# over the grid's cells in column-major order (rows from the south).
map_factors <- function(roughness, grid, height, rose) {
  if (is_spat_raster(roughness)) {
    factors <- do.call(exposure_map, c(list(roughness, height = height), rose))
    values <- terra::as.array(factors)
    values <- values[rev(seq_len(dim(values)[1])), , , drop = FALSE]
  } else {
    values <- do.call(exposure_map, c(list(roughness, height = height, x0 = grid$x0,
                                           y0 = grid$y0, dx = grid$dx, dy = grid$dy), rose))
  }
  matrix(as.vector(values), prod(dim(values)[1:2]))
}

# Speeds over the cells: the mean over the time steps with a wind, or one
# column per time step. A direction's unit-wind speed map is made once. The
# cells go in chunks small enough for the processor's cache, through the
# future framework: the passes over directions are the whole cost.
wind_map_speeds <- function(east, north, speed, direction, factors, hours, in_process = FALSE,
                            shape = NULL, opposite = NULL) {
  n_cells <- length(east$u)
  valid <- which(!is.na(speed) & !is.na(direction))
  distinct <- unique(direction[valid])
  winds <- list(
    components = wind_components(distinct, 1),
    steps = split(valid, factor(match(direction[valid], distinct), levels = seq_along(distinct))),
    speed = speed, n_valid = length(valid), hours = hours)
  # Sector tables get their first two columns again at the end, so the
  # sectors on either side of any direction are neighbouring columns.
  if (!is.null(factors)) {
    m <- ncol(factors)
    factors <- factors[, c(seq_len(m), 1L, min(2L, m)), drop = FALSE]
  }
  # Chunks small enough for the processor's cache, and with hourly maps
  # about 8 MB of speeds each, so that the chunks in flight stay small
  # beside the result.
  chunk <- if (hours) max(256L, min(65536L, as.integer(2^20 %/% length(speed)))) else 65536L
  starts <- seq(1L, n_cells, by = chunk)
  cut_chunk <- function(first) {
    cells <- first:min(n_cells, first + chunk - 1L)
    unit_wind_chunk(east, north, opposite, factors, cells)
  }
  # The result is filled as the chunks come back, a group of chunks at a
  # time, so that hourly maps are never held twice; a chunk is cut only
  # when its group is sent.
  out <- if (hours) matrix(NA_real_, n_cells, length(speed)) else numeric(n_cells)
  group <- if (in_process) 1L else 4L * parallel_width()
  progress <- job_progress(length(starts))
  for (g in split(starts, ceiling(seq_along(starts) / group))) {
    parts <- pelmarok_lapply(lapply(g, cut_chunk), wind_map_chunk, winds = winds,
                             in_process = in_process, progress = progress)
    for (k in seq_along(g)) {
      cells <- g[k]:min(n_cells, g[k] + chunk - 1L)
      if (hours) out[cells, ] <- parts[[k]] else out[cells] <- parts[[k]]
    }
    # R collects garbage only once its heap has grown by about as much as
    # it holds, which beside hourly maps would be another copy of them.
    if (hours) {
      rm(parts)
      release_memory()
    }
  }
  # Shaped here, where nothing else refers to it, so no copy is made; and
  # unbound on the way out, as the progress signaller keeps this frame
  # alive: a binding left here would make the caller's first change to the
  # maps copy them.
  if (!is.null(shape)) dim(out) <- if (hours) c(shape, length(speed)) else shape
  attr(out, "steps") <- length(valid)
  on.exit(rm(out))
  out
}

wind_map_chunk <- function(job, winds) {
  n <- length(job$east_u)
  out <- if (winds$hours) matrix(NA_real_, n, length(winds$speed)) else numeric(n)
  for (k in seq_along(winds$steps)) {
    unit <- unit_wind_speed(job, winds$components$east[k], winds$components$north[k])
    steps <- winds$steps[[k]]
    if (winds$hours) {
      out[, steps] <- unit * rep(winds$speed[steps], each = n)
    } else {
      out <- out + sum(winds$speed[steps]) * unit
    }
  }
  if (winds$hours) return(out)
  if (winds$n_valid == 0) rep(NA_real_, n) else out / winds$n_valid
}

# Speed at every cell of a chunk for a unit background wind with
# components (east, north), scaled by each cell's sector factor for the
# direction of the wind there, interpolated as wind_speed() does. The
# weights of site_wind() on the four unit responses put zero on one of
# each opposite pair, so two products give the same wind; with unit winds
# toward west and south of their own (`west_u`, ...), those are the
# products for negative components.
unit_wind_speed <- function(job, east, north) {
  uv <- unit_wind_vector(job, east, north)
  u <- uv$u
  v <- uv$v
  speed <- sqrt(u * u + v * v)
  if (is.null(job$factors)) return(speed)
  sector_scaled(speed, atan2(-u, -v), job$factors)
}

# The unit-wind fields and sector factors of some `cells` (indices in
# column-major order), as a chunk job of a map.
unit_wind_chunk <- function(east, north, opposite, factors, cells) {
  chunk <- list(east_u = east$u[cells], east_v = east$v[cells], north_u = north$u[cells],
                north_v = north$v[cells],
                factors = if (is.null(factors)) NULL else factors[cells, , drop = FALSE])
  if (!is.null(opposite)) {
    chunk$west_u <- opposite$west$u[cells]
    chunk$west_v <- opposite$west$v[cells]
    chunk$south_u <- opposite$south$u[cells]
    chunk$south_v <- opposite$south$v[cells]
  }
  chunk
}

# The wind (u, v) at each cell of a chunk for a unit background wind with
# components (east, north).
unit_wind_vector <- function(job, east, north) {
  if (is.null(job$west_u)) {
    return(list(u = east * job$east_u + north * job$north_u,
                v = east * job$east_v + north * job$north_v))
  }
  across <- if (east < 0) list(u = job$west_u, v = job$west_v) else
    list(u = job$east_u, v = job$east_v)
  along <- if (north < 0) list(u = job$south_u, v = job$south_v) else
    list(u = job$north_u, v = job$north_v)
  list(u = abs(east) * across$u + abs(north) * along$u,
       v = abs(east) * across$v + abs(north) * along$v)
}

# `speed` at each cell scaled by the cell's sector factor for the direction
# the wind comes from (`angle`, atan2(-u, -v) in radians), interpolated
# between the two sectors either side; `factors` is the cells x sectors
# table with its first two columns again at the end.
sector_scaled <- function(speed, angle, factors) {
  n <- length(speed)
  m <- ncol(factors) - 2L
  # sector position of the direction the wind comes from, in [0, m]
  position <- angle * (m / (2 * pi))
  position <- position + m * (position < 0)
  k <- floor(position)
  lo <- seq_len(n) + k * n
  f_lo <- factors[lo]
  speed * (f_lo + (position - k) * (factors[lo + n] - f_lo))
}

# The maps of a raster terrain: one layer of speeds, or one per time step,
# named by step.
wind_map_raster <- function(speeds, terrain, hours) {
  out <- grid_output(if (hours) speeds else speeds[, , drop = FALSE], list(raster = terrain))
  names(out) <- if (hours) as.character(seq_len(terra::nlyr(out))) else "speed"
  out
}
