#' Maps of the wind climate
#'
#' For every cell of the terrain grid, the wind climate of a series of
#' background winds at `height` above the terrain: what [wind_climate()]
#' gives for the series [site_wind()] makes at that cell, with the moment
#' fit: the Weibull A and k and the power density of all sectors and of
#' each sector, the sectors' frequencies, the Weibull mean speed and, with
#' a power curve, the annual energy of [energy_yield()] (where a sector of
#' a cell has too few hours for a fit, the cell's fit of all sectors stands
#' in for it). With a roughness
#' map each cell's speeds are scaled by its own exposure-rose factors, as
#' in [wind_map()]. The series is typically [background_wind()] of a mast's
#' measured year.
#'
#' **How.** As in [wind_map()], two flow solves give every cell's speed for
#' a unit background wind from any direction, and the wind of speed `s`
#' from direction `d` is `s` times that. So the hours from one background
#' direction reach a cell as their speeds times one factor, and in one
#' sector of the cell's own directions: per cell and sector, the sums of
#' the speeds and of their cubes come from each direction's sums, and the
#' share above the mean from each direction's sorted speeds. The cost is
#' two passes over the grid per distinct direction (so a year of hourly
#' winds in whole degrees costs at most 720), plus the fits; the cells are
#' worked in chunks through the future framework (choose how with
#' `future::plan()`). Per cell the result equals `wind_climate()` of that
#' cell's series to about 1e-10 (its sums are taken direction by direction).
#'
#' **Calms and gaps.** A time step with a missing speed or direction is
#' left out; a calm background (speed 0) is a calm at every cell: it counts
#' toward the time, not toward any sector (see [wind_climate()]).
#'
#' **Limits.** Climate maps are made on DEMs that one flow solve holds;
#' for larger DEMs use [wind_map()], which solves in tiles, or cut the DEM.
#'
#' @inheritParams wind_map
#' @param n_sectors Number of direction sectors of the cells' climates.
#' @param air_density Air density (kg/m³) for the power density and the
#'   energy.
#' @param power_curve Optional power curve (a data frame of `speed` and
#'   `power`, see [energy_yield()]) for an `energy` layer (MWh per year).
#' @param reference_density,hours_per_year As for [energy_yield()].
#' @param ... Further arguments of [modal_flow()], such as `setup`,
#'   `cell_size`, `x0`, `y0`, `roughness_length` or `reference_height`.
#' @return For a matrix terrain, an array `rows x columns x layers` (row 1
#'   south) with attributes `x` and `y` (coordinates of the columns and
#'   rows), `hours` (time steps used, calms included) and `calm` (their
#'   share of calms); for a raster terrain, a `SpatRaster` with the
#'   terrain's geometry. The layers: `elevation` (the terrain),
#'   `mean_speed` (m/s), `power_density` (W/m²), `A` (m/s), `k`, `energy`
#'   (MWh/yr, with a power curve), and per sector `i` `frequency_i`, `A_i`
#'   and `k_i`. These are the names [write_wrg()] reads, so
#'   `write_wrg(climate_map(...), file, height = )` writes the resource
#'   grid.
#' @seealso [wind_climate()], [wind_map()], [write_wrg()]
#' @export
#' @examples
#' area <- maunga_whau()
#' set.seed(1)
#' direction <- round(stats::runif(500, 180, 330))
#' speed <- stats::rweibull(500, 2, 7)
#' map <- climate_map(area$terrain, speed, direction, cell_size = area$cell_size,
#'                    n_sectors = 8)
#' dimnames(map)[[3]]
#' image(attr(map, "x"), attr(map, "y"), t(map[, , "power_density"]), asp = 1,
#'       xlab = "x (m)", ylab = "y (m)", main = "power density at 10 m (W/m2)")
climate_map <- function(terrain, speed, direction, roughness = NULL, height = 10, ...,
                        n_sectors = 12, air_density = 1.225, power_curve = NULL,
                        reference_density = 1.225, hours_per_year = 8766, rose = list()) {
  n_steps <- check_wind_steps(speed, direction)
  check_count(n_sectors, "n_sectors", min = 1, max = 360)
  check_scalar(air_density, "air_density", min = 0, strict = TRUE)
  curve <- NULL
  if (!is.null(power_curve)) {
    curve <- check_power_curve(power_curve)
    check_scalar(reference_density, "reference_density", min = 0, strict = TRUE)
    check_scalar(hours_per_year, "hours_per_year", min = 0, strict = TRUE)
    curve$speed <- curve$speed / (air_density / reference_density)^(1 / 3)
  }
  taken <- intersect(names(list(...)), c("site", "targets", "field", "hours", "filename"))
  if (length(taken) > 0) {
    stop_arg(taken[1], "is not an argument of climate_map()",
             hint = "For hourly or file maps of the speed use wind_map().")
  }
  rose <- check_map_rose(rose, list(...))
  if (is.null(roughness) && length(rose) > 0) {
    stop_arg("rose", "is given without `roughness`",
             "Give the roughness map whose roses these arguments are for, or drop `rose`.")
  }
  if (!is.null(roughness)) {
    # a two-layer roughness brings its displacement heights to the roses
    rose <- map_rose_surface(rose, roughness, NULL, NULL)
    roughness <- rose$roughness
    rose$roughness <- NULL
    check_map_roughness(roughness, terrain)
    if (is.matrix(rose$displacement) || is_spat_raster(rose$displacement)) {
      check_map_roughness(rose$displacement, terrain, "displacement")
    }
  }
  args <- modal_flow_arguments(terrain, direction = c(270, 180), speed = 1, height = height,
                               field = TRUE, ...)
  if (!is.null(args$tiling)) {
    stop_arg("terrain", "is too large for one flow solve, and climate maps are made from one solve",
             hint = "Use a smaller DEM (or drop `tile_size`), or wind_map() for the mean speed in tiles.")
  }
  args$winds <- data.frame(direction = unit_wind_directions(args), speed = 1)
  speed <- rep_len(as.double(speed), n_steps)
  direction <- rep_len(as.double(direction), n_steps)
  winds <- map_winds(speed, direction)

  unit <- unit_wind_fields(args, roughness, height, rose)
  grid <- unit$grid
  layers <- climate_map_layers(unit$east, unit$north, unit$factors, winds, as.integer(n_sectors),
                               air_density, curve, hours_per_year, unit$opposite)
  shape <- dim(unit$east$u)
  elevation <- if (is_spat_raster(terrain)) {
    flip_rows(terra::as.matrix(terrain[[1]], wide = TRUE))
  } else {
    terrain + 0
  }
  maps <- c(list(elevation = elevation),
            lapply(layers, function(values) matrix(values, shape[1], shape[2])))
  if (is_spat_raster(terrain)) return(grid_output(maps, list(raster = terrain)))
  out <- array(unlist(maps, use.names = FALSE), c(shape, length(maps)),
               dimnames = list(NULL, NULL, names(maps)))
  attr(out, "x") <- grid$x0 + (seq_len(shape[2]) - 1) * grid$dx
  attr(out, "y") <- grid$y0 + (seq_len(shape[1]) - 1) * grid$dy
  attr(out, "hours") <- winds$hours
  attr(out, "calm") <- if (winds$hours > 0) winds$calms / winds$hours else NA_real_
  out
}

# The background winds grouped by direction: for each distinct direction
# of the hours with wind, its hours' speeds sorted, their number, sum and
# sum of cubes. Calms and gaps are only counted.
map_winds <- function(speed, direction) {
  valid <- !is.na(speed) & !is.na(direction)
  blowing <- valid & speed > 0
  if (!any(blowing)) {
    stop_arg("speed", "has no time step with wind and a direction",
             hint = "Check the series for gaps and calms.")
  }
  distinct <- unique(direction[blowing])
  groups <- split(speed[blowing], factor(match(direction[blowing], distinct),
                                         levels = seq_along(distinct)))
  sorted <- lapply(groups, sort)
  list(components = wind_components(distinct, 1), sorted = unname(sorted),
       count = vapply(groups, length, numeric(1)),
       sum = vapply(groups, sum, numeric(1)),
       cube = vapply(groups, function(s) sum(s^3), numeric(1)),
       hours = sum(valid), calms = sum(valid & speed == 0))
}

# All layers of the climate map, as vectors over the cells in column-major
# order, computed in chunks of cells through the future framework.
climate_map_layers <- function(east, north, factors, winds, n_sectors, air_density, curve,
                               hours_per_year, opposite = NULL) {
  n_cells <- length(east$u)
  if (!is.null(factors)) {
    m <- ncol(factors)
    factors <- factors[, c(seq_len(m), 1L, min(2L, m)), drop = FALSE]
  }
  # the unit winds of a chunk for every direction are held at once
  chunk <- 8192L
  starts <- seq(1L, n_cells, by = chunk)
  jobs <- lapply(starts, function(first) {
    unit_wind_chunk(east, north, opposite, factors, first:min(n_cells, first + chunk - 1L))
  })
  parts <- pelmarok_lapply(jobs, climate_map_chunk, winds = winds, n_sectors = n_sectors,
                           air_density = air_density, curve = curve,
                           hours_per_year = hours_per_year)
  names <- names(parts[[1]])
  stats::setNames(lapply(names, function(name) unlist(lapply(parts, `[[`, name),
                                                      use.names = FALSE)), names)
}

climate_map_chunk <- function(job, winds, n_sectors, air_density, curve, hours_per_year) {
  n <- length(job$east_u)
  m <- n_sectors
  cells <- seq_len(n)
  count <- sum1 <- cube <- above <- numeric(n * m)
  # the unit-wind speed at each cell and the cell's sector, per direction,
  # kept for the second pass (chunks are small enough to hold them)
  unit <- lapply(seq_along(winds$count), function(d) {
    cell_unit_wind(job, winds$components$east[d], winds$components$north[d], m)
  })
  for (d in seq_along(unit)) {
    at <- unit[[d]]$at
    count[at] <- count[at] + winds$count[d]
    sum1[at] <- sum1[at] + unit[[d]]$speed * winds$sum[d]
    cube[at] <- cube[at] + unit[[d]]$speed^3 * winds$cube[d]
  }
  dim(count) <- dim(sum1) <- dim(cube) <- c(n, m)
  total_count <- rowSums(count)
  mean_all <- rowSums(sum1) / total_count
  mean_sector <- sum1 / count
  above_all <- numeric(n)
  # the hours of a direction above a cell's mean are those whose background
  # speed is above the mean over the cell's unit-wind speed
  for (d in seq_along(unit)) {
    at <- unit[[d]]$at
    g <- unit[[d]]$speed
    sorted <- winds$sorted[[d]]
    above[at] <- above[at] + winds$count[d] - findInterval(mean_sector[at] / g, sorted)
    above_all <- above_all + winds$count[d] - findInterval(mean_all / g, sorted)
  }
  dim(above) <- c(n, m)
  all <- weibull_fit_moments_many(mean_all, rowSums(cube) / total_count, above_all / total_count)
  sector <- weibull_fit_moments_many(as.vector(mean_sector), as.vector(cube / count),
                                     as.vector(above / count))
  sector_A <- matrix(sector$A, n, m)
  sector_k <- matrix(sector$k, n, m)
  frequency <- count / winds$hours
  out <- list(mean_speed = weibull_mean(all$A, all$k),
              power_density = air_density / 2 * rowSums(cube) / total_count,
              A = all$A, k = all$k)
  if (!is.null(curve)) {
    energy <- 0
    for (s in seq_len(m)) {
      # a sector no hour reaches makes nothing; one with too few hours for
      # a fit takes the fit of all sectors, as energy_yield() does
      unfitted <- is.na(sector_A[, s]) | is.na(sector_k[, s])
      power <- weibull_mean_power(ifelse(unfitted, all$A, sector_A[, s]),
                                  ifelse(unfitted, all$k, sector_k[, s]), curve)
      energy <- energy + ifelse(frequency[, s] > 0, frequency[, s] * power, 0)
    }
    out$energy <- energy * hours_per_year / 1000
  }
  for (s in seq_len(m)) out[[paste0("frequency_", s)]] <- frequency[, s]
  for (s in seq_len(m)) out[[paste0("A_", s)]] <- sector_A[, s]
  for (s in seq_len(m)) out[[paste0("k_", s)]] <- sector_k[, s]
  out
}

# Speed at each cell of a chunk for a unit background wind (east, north),
# with the cell's sector factor as unit_wind_speed() applies it, and the
# index of the cell's sector (of `m`, by the direction of the wind there,
# as wind_climate() would place it) into a cells x sectors table. One
# angle serves both.
cell_unit_wind <- function(job, east, north, m) {
  n <- length(job$east_u)
  uv <- unit_wind_vector(job, east, north)
  u <- uv$u
  v <- uv$v
  angle <- atan2(-u, -v)
  speed <- sqrt(u * u + v * v)
  if (!is.null(job$factors)) speed <- sector_scaled(speed, angle, job$factors)
  # degrees as vector_direction() has them
  degrees <- angle * 180 / pi
  degrees <- degrees + 360 * (degrees < 0)
  degrees[degrees >= 360] <- 0
  sector <- direction_sector(degrees, m)
  # a cell where the wind stops has no direction: its zero speed goes to
  # the first sector
  sector[is.na(sector) | (u == 0 & v == 0)] <- 1L
  list(speed = speed, at = seq_len(n) + (sector - 1L) * n)
}
