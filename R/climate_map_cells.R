# The climates of a map's cells: the background winds grouped by
# direction, and per chunk of cells (a future each) the sums by sector,
# the Weibull fits and the energy.

# The background winds grouped by direction: for each distinct direction
# of the hours with wind, its hours' speeds sorted, their number, sum and
# sum of cubes. Calms and gaps are only counted. With `hourly`, also each
# hour with wind's speed and direction (the index of its distinct
# direction), which maximum likelihood needs.
map_winds <- function(speed, direction, hourly = FALSE) {
  valid <- !is.na(speed) & !is.na(direction)
  blowing <- valid & speed > 0
  if (!any(blowing)) {
    stop_arg("speed", "has no time step with wind and a direction",
             hint = "Check the series for gaps and calms.")
  }
  distinct <- unique(direction[blowing])
  which_direction <- match(direction[blowing], distinct)
  groups <- split(speed[blowing], factor(which_direction, levels = seq_along(distinct)))
  winds <- list(components = wind_components(distinct, 1), sorted = unname(lapply(groups, sort)),
                count = vapply(groups, length, numeric(1)),
                sum = vapply(groups, sum, numeric(1)),
                cube = vapply(groups, function(s) sum(s^3), numeric(1)),
                hours = sum(valid), calms = sum(valid & speed == 0))
  if (hourly) {
    winds$speed <- speed[blowing]
    winds$direction <- which_direction
  }
  winds
}

# All layers of the climate map but the elevation, as vectors over the
# cells in column-major order, computed in chunks of cells through the
# future framework. `fit` holds n_sectors, method, air_density, curve (or
# NULL) and hours_per_year.
climate_map_layers <- function(east, north, factors, winds, fit, opposite = NULL) {
  n_cells <- length(east$u)
  if (!is.null(factors)) {
    m <- ncol(factors)
    factors <- factors[, c(seq_len(m), 1L, min(2L, m)), drop = FALSE]
  }
  # A chunk holds its unit winds for every direction at once, and for
  # maximum likelihood its cells' whole series (about 8 MB of them). Its
  # vectors of 4096 cells stay in the processor's cache, which halves the
  # time of the passes over the directions against 8192.
  chunk <- if (fit$method == "ml") max(16L, as.integer(2^20 %/% length(winds$speed))) else 4096L
  starts <- seq(1L, n_cells, by = chunk)
  jobs <- lapply(starts, function(first) {
    unit_wind_chunk(east, north, opposite, factors, first:min(n_cells, first + chunk - 1L))
  })
  parts <- pelmarok_lapply(jobs, climate_map_chunk, winds = winds, fit = fit)
  names <- names(parts[[1]])
  stats::setNames(lapply(names, function(name) unlist(lapply(parts, `[[`, name),
                                                      use.names = FALSE)), names)
}

climate_map_chunk <- function(job, winds, fit) {
  n <- length(job$east_u)
  m <- fit$n_sectors
  # the unit-wind speed at each cell and the cell's sector, per direction,
  # kept for the second pass (chunks are small enough to hold them)
  wind <- cell_wind_chunk(job, m)
  unit <- lapply(seq_along(winds$count), function(d) {
    cell_unit_wind(wind, winds$components$east[d], winds$components$north[d])
  })
  count <- sum1 <- cube <- numeric(n * m)
  for (d in seq_along(unit)) {
    at <- unit[[d]]$at
    g <- unit[[d]]$speed
    count[at] <- count[at] + winds$count[d]
    sum1[at] <- sum1[at] + g * winds$sum[d]
    cube[at] <- cube[at] + g * g * g * winds$cube[d]
  }
  dim(count) <- dim(sum1) <- dim(cube) <- c(n, m)
  total_count <- rowSums(count)
  cube_all <- rowSums(cube) / total_count
  if (fit$method == "moments") {
    fits <- cell_fits_moments(unit, winds, count, sum1, cube, total_count, cube_all)
  } else {
    fits <- cell_fits_ml(unit, winds, n, m)
  }
  all <- fits$all
  sector_A <- matrix(fits$sector$A, n, m)
  sector_k <- matrix(fits$sector$k, n, m)
  frequency <- count / winds$hours
  # the moment fit keeps each cell's mean cube; maximum likelihood's
  # Weibull has its own, as in wind_climate()
  out <- list(mean_speed = weibull_mean(all$A, all$k),
              power_density = fit$air_density / 2 *
                if (fit$method == "moments") cube_all else weibull_cube(all$A, all$k),
              A = all$A, k = all$k)
  if (!is.null(fit$curve)) {
    out$energy <- cell_energy(all, sector_A, sector_k, frequency, fit$curve) *
      fit$hours_per_year / 1000
  }
  for (s in seq_len(m)) out[[paste0("frequency_", s)]] <- frequency[, s]
  for (s in seq_len(m)) out[[paste0("A_", s)]] <- sector_A[, s]
  for (s in seq_len(m)) out[[paste0("k_", s)]] <- sector_k[, s]
  out
}

# The moment fits of all sectors and of each, from the sums by sector. The
# hours of a direction above a cell's mean are those whose background
# speed is above the mean over the cell's unit-wind speed; each sector's
# fit starts from the cell's fit of all sectors, which is close.
cell_fits_moments <- function(unit, winds, count, sum1, cube, total_count, cube_all) {
  n <- nrow(count)
  mean_all <- rowSums(sum1) / total_count
  mean_sector <- sum1 / count
  # the hours at or below the mean are counted, whole numbers, and the
  # hours above are what is left of each count
  below <- numeric(length(count))
  below_all <- numeric(n)
  for (d in seq_along(unit)) {
    at <- unit[[d]]$at
    g <- unit[[d]]$speed
    sorted <- winds$sorted[[d]]
    below[at] <- below[at] + findInterval(mean_sector[at] / g, sorted)
    below_all <- below_all + findInterval(mean_all / g, sorted)
  }
  above <- count - below
  above_all <- total_count - below_all
  all <- weibull_fit_moments_many(mean_all, cube_all, above_all / total_count)
  start <- rep(all$k, ncol(count))
  start[is.na(start)] <- 2
  list(all = all, sector = weibull_fit_moments_many(as.vector(mean_sector), as.vector(cube / count),
                                                    as.vector(above / count), start))
}

# Maximum-likelihood fits of all sectors and of each, from every cell's
# series: each hour's background speed times the cell's unit-wind speed
# for the hour's direction, in the cell's sector for that direction.
cell_fits_ml <- function(unit, winds, n, m) {
  direction <- winds$direction
  speed <- unlist(lapply(unit, `[[`, "speed"), use.names = FALSE)
  at <- unlist(lapply(unit, `[[`, "at"), use.names = FALSE)
  # cells x hours, one column per hour
  picked <- rep((direction - 1) * n, each = n) + seq_len(n)
  x <- speed[picked] * rep(winds$speed, each = n)
  sample <- at[picked]
  # a cell where the wind stops has only calms, which no fit takes
  blowing <- x > 0
  x <- x[blowing]
  sample <- sample[blowing]
  cell <- (sample - 1) %% n + 1
  list(all = weibull_fit_ml_many(x, cell, n), sector = weibull_fit_ml_many(x, sample, n * m))
}

# Annual mean power (kW) of every cell: each sector's Weibull (or, where a
# sector has too few hours for a fit, the cell's fit of all sectors, as
# energy_yield() takes it) over the curve, weighted by the sector's
# frequency, added sector by sector. A sector no hour reaches makes
# nothing.
cell_energy <- function(all, sector_A, sector_k, frequency, curve) {
  unfitted <- is.na(sector_A) | is.na(sector_k)
  A <- ifelse(unfitted, all$A, sector_A)
  k <- ifelse(unfitted, all$k, sector_k)
  reached <- which(frequency > 0)
  power <- numeric(length(frequency))
  power[reached] <- weibull_mean_power(A[reached], k[reached], curve)
  contribution <- frequency * power
  energy <- 0
  for (s in seq_len(ncol(frequency))) energy <- energy + contribution[, s]
  energy
}

# What the passes over the directions need of a chunk's cells: the
# unit-wind fields negated (so that one product gives the (-u, -v) whose
# angle names where the wind comes from, to the bit the negation of
# (u, v)), the sector factors and the steps between neighbouring sectors'
# factors, and the cells' offsets into a cells x sectors table of `m`.
cell_wind_chunk <- function(job, m) {
  fields <- grep("_[uv]$", names(job), value = TRUE)
  wind <- list(job = lapply(job[fields], `-`), m = m, cells = seq_along(job$east_u),
               factors = job$factors)
  if (!is.null(job$factors)) {
    # one step more than sectors: a position that rounds up to the full
    # circle reads the first sector's factor from the wrapped column
    k <- ncol(job$factors) - 1L
    wind$steps <- job$factors[, 1L + seq_len(k), drop = FALSE] -
      job$factors[, seq_len(k), drop = FALSE]
  }
  wind
}

# Speed at each cell of a chunk for a unit background wind (east, north),
# with the cell's sector factor as unit_wind_speed() applies it, and the
# index of the cell's sector (of `m`, by the direction of the wind there,
# as wind_climate() would place it) into a cells x sectors table. One
# angle serves both, and with as many factors as sectors one position.
cell_unit_wind <- function(wind, east, north) {
  cells <- wind$cells
  n <- length(cells)
  m <- wind$m
  back <- unit_wind_vector(wind$job, east, north)
  speed <- sqrt(back$u * back$u + back$v * back$v)
  angle <- atan2(back$u, back$v)
  position <- angle * (m / (2 * pi))
  if (!is.null(wind$factors)) {
    m_factors <- ncol(wind$steps) - 1L
    # the factor interpolated as sector_scaled() does it, from the step
    # to the next sector's factor (the same difference it takes); the
    # position is not negative, so its whole part is its floor, and it is
    # the full circle itself where a tiny negative angle rounds up to it.
    # Whole numbers index R's vectors several times faster than doubles do.
    at <- if (m_factors == m) position else angle * (m_factors / (2 * pi))
    at <- at + m_factors * (at < 0)
    k <- as.integer(at)
    lo <- cells + k * n
    f_lo <- wind$factors[lo]
    speed <- speed * (f_lo + (at - k) * wind$steps[lo])
  }
  # the sector of the direction the wind comes from, as direction_sector()
  # places it (numbered from 0 here): sector 0 is centred on north. The
  # position lies within +-m/2, which rounds to m only for one sector.
  sector <- floor(position + 0.5)
  sector <- sector + m * (sector < 0)
  if (m == 1) sector[] <- 0
  # a cell where the wind stops has no direction: its calm goes to the
  # first sector
  stopped <- speed == 0
  if (any(stopped)) sector[stopped] <- 0
  list(speed = speed, at = as.integer(cells + sector * n))
}
