#' Maps of the wind climate
#'
#' For every cell of the terrain grid, the wind climate of a series of
#' background winds at `height` above the terrain: what [wind_climate()]
#' gives for the series [site_wind()] makes at that cell: the Weibull A and
#' k and the power density of all sectors and of each sector, the sectors'
#' frequencies, the Weibull mean speed and, with a power curve, the annual
#' energy of [energy_yield()] (where a sector of a cell has too few hours
#' for a fit, the cell's fit of all sectors stands in for it). With a
#' roughness map each cell's speeds are scaled by its own exposure-rose
#' factors, as in [wind_map()]. The series is typically [background_wind()]
#' of a mast's measured year.
#'
#' **How.** As in [wind_map()], two flow solves give every cell's speed for
#' a unit background wind from any direction, and the wind of speed `s`
#' from direction `d` is `s` times that. So the hours from one background
#' direction reach a cell as their speeds times one factor, and in one
#' sector of the cell's own directions: per cell and sector, the sums of
#' the speeds and of their cubes come from each direction's sums, and the
#' share above the mean from each direction's sorted speeds. The moment
#' fit (`method = "moments"`, the default) then solves its equation in `k`
#' for all cells and sectors at once. The cost is two passes over the grid
#' per distinct direction (so a year of hourly winds in whole degrees costs
#' at most 720), plus the fits and the energy; the cells are worked in
#' chunks through the future framework (choose how with `future::plan()`).
#' [background_wind()] turns each measured direction into one background
#' direction whatever the speed, so a mast logged in whole degrees gives at
#' most 360 distinct directions; one logged to 0.1 degree gives up to ten
#' times as many, and the passes take up to ten times as long.
#' Per cell the result equals `wind_climate()` of that cell's series to
#' about 1e-10 (its sums are taken direction by direction).
#'
#' **Maximum likelihood.** `method = "ml"` fits each cell's sectors as
#' `wind_climate(method = "ml")` does. Its equation in `k` weighs every
#' hour by its speed to the power `k`, which differs from cell to cell, so
#' it works through each cell's whole series at every step of the
#' solution: it costs about as many passes over the grid as there are
#' hours (with wind) times ten, against two per direction for the moment
#' fit. Use it for small maps, or to check the moment fit at a few cells.
#'
#' **Calms and gaps.** A time step with a missing speed or direction is
#' left out; a calm background (speed 0) is a calm at every cell: it counts
#' toward the time, not toward any sector (see [wind_climate()]).
#'
#' **Large DEMs.** A DEM too large for one flow solve is solved in tiles,
#' as in [wind_map()] (see "Large DEMs: tiles" in [modal_flow()];
#' `tile_size` and `tile_halo` pass through `...`): the climates are made
#' band by band of tiles, the exposure factors of a roughness map too, and
#' with `filename` each band goes straight into a GeoTIFF, so the main
#' process never holds the whole map. Tiled results differ from those of
#' one solve by the tiled flow's own error (see [modal_flow()]).
#'
#' @inheritParams wind_map
#' @param n_sectors Number of direction sectors of the cells' climates.
#' @param method `"moments"` (the default) or `"ml"`, the Weibull fit of
#'   [wind_climate()]; see "Maximum likelihood".
#' @param air_density Air density (kg/m³) for the power density and the
#'   energy.
#' @param power_curve Optional power curve (a data frame of `speed` and
#'   `power`, see [energy_yield()]) for an `energy` layer (MWh per year).
#' @param reference_density,hours_per_year As for [energy_yield()].
#' @param ... Further arguments of [modal_flow()], such as `setup`,
#'   `cell_size`, `x0`, `y0`, `roughness_length` or `reference_height`, or
#'   `tile_size` and `tile_halo` for tiles.
#' @param filename A GeoTIFF file (`.tif`) to write the layers to (8-byte
#'   floats, named as below); the result is then a file-backed `SpatRaster`.
#'   A matrix terrain gets a raster without a coordinate reference system.
#' @return For a matrix terrain, an array `rows x columns x layers` (row 1
#'   south) with attributes `x` and `y` (coordinates of the columns and
#'   rows), `hours` (time steps used, calms included) and `calm` (their
#'   share of calms); for a raster terrain, a `SpatRaster` with the
#'   terrain's geometry; with `filename`, that `SpatRaster` read from the
#'   file. The layers: `elevation` (the terrain), `mean_speed` (m/s),
#'   `power_density` (W/m², of the fitted Weibull, which for the moment fit
#'   is the series' own), `A` (m/s), `k`, `energy` (MWh/yr, with a power
#'   curve), and per sector `i` `frequency_i`, `A_i` and `k_i`. These are
#'   the names [write_wrg()] reads, so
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
                        n_sectors = 12, method = c("moments", "ml"), air_density = 1.225,
                        power_curve = NULL, reference_density = 1.225, hours_per_year = 8766,
                        rose = list(), filename = NULL, overwrite = FALSE) {
  n_steps <- check_wind_steps(speed, direction)
  check_count(n_sectors, "n_sectors", min = 1, max = 360)
  method <- match_choice(method, c("moments", "ml"), "method")
  check_scalar(air_density, "air_density", min = 0, strict = TRUE)
  curve <- NULL
  if (!is.null(power_curve)) {
    curve <- check_power_curve(power_curve)
    check_scalar(reference_density, "reference_density", min = 0, strict = TRUE)
    check_scalar(hours_per_year, "hours_per_year", min = 0, strict = TRUE)
    curve$speed <- curve$speed / (air_density / reference_density)^(1 / 3)
  }
  taken <- intersect(names(list(...)), c("site", "targets", "field", "hours"))
  if (length(taken) > 0) {
    stop_arg(taken[1], "is not an argument of climate_map()",
             hint = "For hourly maps of the speed use wind_map().")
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
  check_output_file(filename, overwrite)
  args <- modal_flow_arguments(terrain, direction = c(270, 180), speed = 1, height = height,
                               field = TRUE, ...)
  args$winds <- data.frame(direction = unit_wind_directions(args), speed = 1)
  speed <- rep_len(as.double(speed), n_steps)
  direction <- rep_len(as.double(direction), n_steps)
  winds <- map_winds(speed, direction, hourly = method == "ml")
  fit <- list(n_sectors = as.integer(n_sectors), method = method, air_density = air_density,
              curve = curve, hours_per_year = hours_per_year)

  source <- args$source
  restore_cache <- small_gdal_cache()
  on.exit(restore_cache(), add = TRUE)
  store <- map_store(source, climate_layer_names(fit), filename, overwrite)
  on.exit(store$abort(), add = TRUE)
  # each band of rows (the whole grid for one solve) goes into the store
  # with its elevation as soon as its climates are made
  put_band <- function(rows, east, north, factors, opposite = NULL) {
    layers <- climate_map_layers(east, north, factors, winds, fit, opposite)
    n_rows <- rows[2] - rows[1] + 1L
    store$put(rows, c(list(read_window(source, rows, c(1L, grid_dims(source)[2]))),
                      lapply(layers, matrix, n_rows)))
  }
  if (is.null(args$tiling)) {
    unit <- unit_wind_fields(args, roughness, height, rose)
    put_band(c(1L, grid_dims(source)[1]), unit$east, unit$north, unit$factors, unit$opposite)
  } else {
    tiled_flow(source, args$tiling, args$winds, args$inputs, cell_height = height,
               components = c("u", "v"), sink = function(rows, fields) {
                 factors <- if (!is.null(roughness)) {
                   band_map_factors(roughness, source, rows, height, rose)
                 }
                 put_band(rows, fields[[1]], fields[[2]], factors,
                          opposite_fields(lapply(fields, `[`, c("u", "v"))))
               })
  }
  out <- store$finish()
  if (is_spat_raster(out)) return(out)
  dims <- grid_dims(source)
  layer_names <- names(out)
  out <- unlist(out, use.names = FALSE)
  dim(out) <- c(dims, length(layer_names))
  dimnames(out) <- list(NULL, NULL, layer_names)
  attr(out, "x") <- source$x0 + (seq_len(dims[2]) - 1) * source$dx
  attr(out, "y") <- source$y0 + (seq_len(dims[1]) - 1) * source$dy
  attr(out, "hours") <- winds$hours
  attr(out, "calm") <- if (winds$hours > 0) winds$calms / winds$hours else NA_real_
  out
}

# Names of the layers of a climate map, in order.
climate_layer_names <- function(fit) {
  sectors <- seq_len(fit$n_sectors)
  c("elevation", "mean_speed", "power_density", "A", "k", if (!is.null(fit$curve)) "energy",
    paste0("frequency_", sectors), paste0("A_", sectors), paste0("k_", sectors))
}
