# From terrain and land cover to site wind: the whole pelmarok workflow on
# Maunga Whau (R's volcano data, 10 m cells) with a synthetic land cover.
library(pelmarok)

out_dir <- file.path(getwd(), "pelmarok-demo")
dir.create(out_dir, showWarnings = FALSE)

area <- maunga_whau()
sites <- data.frame(site = c("summit", "crater", "west_slope", "forest_edge", "lake_shore"),
                    x = c(195, 295, 115, 405, 125), y = c(305, 335, 295, 265, 215))
cat("Maunga Whau:", nrow(area$terrain), "x", ncol(area$terrain), "cells of",
    area$cell_size, "m; land cover:",
    paste(names(table(area$land_cover)), table(area$land_cover), sep = " ", collapse = ", "),
    "cells\n\n")

# 1. Exposure roses: how the land cover upwind of each site changes the wind
#    at 10 m, for 12 directions (the sectors of step 3).
roses <- exposure_roses(area$roughness, sites, n_dir = 12, dx = area$cell_size,
                        z0_ref = 0.03, height = 10, blend_height = 60, max_fetch = 500)
factors <- rose_matrix(roses)
cat("Roughness factors by direction (rows: sites, columns: direction the wind comes from):\n")
print(round(factors, 3))

# 2. Modal terrain flow: the sites' responses to unit background winds. The
#    terrain goes in as it is; the modes come from the grid and the solver
#    prepares the map's edges itself.
basis <- wind_basis(area$terrain, sites, height = 10, cell_size = area$cell_size)
cat("\nModal solves:", paste(names(basis$iterations), basis$iterations,
                             sep = " wind ", collapse = ", "), "CG iterations\n")

# 3. Site wind speeds for a day of background winds at 10 m.
hours <- 0:23
background <- data.frame(hour = hours,
                         speed = round(6 + 3 * sin(hours / 24 * 2 * pi - 1.2), 1),
                         direction = round(240 + 60 * hours / 23))
speeds <- site_wind(basis, background$speed, background$direction, sector_factors = factors)
cat("\nSite wind speeds (m/s) at 10 m:\n")
print(cbind(background, round(speeds, 2))[seq(1, 24, by = 3), ], row.names = FALSE)

# 4. Figures.
rose_file <- file.path(out_dir, "rose-forest_edge.png")
grDevices::png(rose_file, width = 640, height = 640)
plot(exposure_rose(area$roughness, c(405, 265), n_dir = 36, dx = area$cell_size,
                   max_fetch = 500),
     main = "Exposure rose at the forest edge (forest to the east)")
grDevices::dev.off()

flow <- modal_flow(area$terrain, direction = 270, speed = 8, height = 10,
                   cell_size = area$cell_size, field = TRUE)
field_file <- file.path(out_dir, "wind-field-west.png")
grDevices::png(field_file, width = 900, height = 700)
plot(flow, main = "Wind at 10 m, 8 m/s from the west")
grDevices::dev.off()

cat("\nFigures written to", out_dir, ":\n ", basename(rose_file), "\n ", basename(field_file), "\n")

# 5. Maps: the roughness factor of every cell for winds from the west, and
#    the mean wind speed at 10 m of every cell over the day of winds of
#    step 3 (terrain flow and each cell's own rose together).
exposure <- exposure_map(area$roughness, n_dir = 12, dx = area$cell_size, z0_ref = 0.03,
                         height = 10, blend_height = 60, max_fetch = 500)
mean_speed <- wind_map(area$terrain, background$speed, background$direction,
                       roughness = area$roughness, height = 10, cell_size = area$cell_size,
                       rose = list(n_dir = 12, z0_ref = 0.03, blend_height = 60, max_fetch = 500))
cat(sprintf("\nMean wind speed at 10 m over the day: %.2f to %.2f m/s across the map\n",
            min(mean_speed), max(mean_speed)))

maps_file <- file.path(out_dir, "maps.png")
grDevices::png(maps_file, width = 1200, height = 560)
x <- attr(exposure, "x")  # cell centres, the same for both maps
y <- attr(exposure, "y")
map_panel <- function(values, palette, main) {
  colours <- grDevices::hcl.colors(40, palette)
  graphics::image(x, y, t(values), asp = 1, col = colours, xlab = "x (m)", ylab = "y (m)",
                  main = main, useRaster = TRUE)
  graphics::contour(x, y, t(area$terrain), add = TRUE, col = "grey85", nlevels = 8,
                    labcex = 0.7)
  at <- pretty(range(values), n = 5)
  at <- at[at >= min(values) & at <= max(values)]
  graphics::legend("top", horiz = TRUE, bty = "n", inset = -0.02, legend = format(at),
                   fill = colours[1 + round(39 * (at - min(values)) / diff(range(values)))])
}
op <- graphics::par(mfrow = c(1, 2), mar = c(4, 4, 4, 1))
map_panel(exposure[, , "270"], "Viridis", "Roughness factor at 10 m, wind from the west")
map_panel(mean_speed, "Inferno", "Mean wind speed at 10 m over the day (m/s)")
graphics::par(op)
grDevices::dev.off()
cat("  ", basename(maps_file), "\n")

# 6. From a mast to a wind-resource map. A mast measures a year of hourly
#    winds at 20 m (the hub height of a small turbine) on open grass in the
#    north-west. The "measured" year here is synthetic: a known background
#    year (directions mostly from the south-west, fewer from the north-east;
#    Weibull speeds, k = 2) run forward through site_wind() to the mast,
#    then recorded as a logger would, to 0.1 m/s and whole degrees, with 100
#    hours lost. The land cover is taken as an ESA WorldCover class map
#    (tree cover 10, grassland 30, water 80), whose roughness comes from
#    landcover_roughness(); the same roughness gives the sites' roses and
#    every cell's rose in the map.
hub <- 20
codes <- c(forest = 10, grass = 30, lake = 80)
cover <- matrix(unname(codes[area$land_cover]), nrow(area$land_cover))
surface <- landcover_roughness(cover)
rose_settings <- list(n_dir = 12, z0_ref = 0.03, blend_height = 60, max_fetch = 500)
mast_sites <- rbind(data.frame(site = "mast", x = 60, y = 520), sites)
hub_factors <- rose_matrix(exposure_roses(surface$z0, mast_sites, n_dir = 12, dx = area$cell_size,
                                          z0_ref = 0.03, height = hub, blend_height = 60,
                                          max_fetch = 500))
hub_basis <- wind_basis(area$terrain, mast_sites, height = hub, cell_size = area$cell_size)

set.seed(2024)
n_hours <- 8760
regime <- sample(1:3, n_hours, replace = TRUE, prob = c(0.6, 0.25, 0.15))
true_direction <- ifelse(regime == 1, stats::rnorm(n_hours, 240, 30),
                         ifelse(regime == 2, stats::rnorm(n_hours, 45, 35),
                                stats::runif(n_hours, 0, 360))) %% 360
true_speed <- stats::rweibull(n_hours, shape = 2,
                              scale = 5 + 1.5 * cos((true_direction - 240) * pi / 180))
at_mast <- function(value) {
  site_wind(hub_basis, true_speed, true_direction, sector_factors = hub_factors,
            value = value)[, "mast"]
}
measured <- data.frame(speed = round(at_mast("speed"), 1),
                       direction = round(at_mast("direction")) %% 360)
measured[sample(n_hours, 100), ] <- NA

# The mast's own hill and land cover changed the wind it measured: undo
# them to get the background, hour by hour.
background_year <- background_wind(hub_basis, measured$speed, measured$direction, site = "mast",
                                   sector_factors = hub_factors)
back_at_mast <- site_wind(hub_basis, background_year$speed, background_year$direction,
                          sector_factors = hub_factors)[, "mast"]
cat(sprintf(paste0("\nMast year: %d hours measured, mean %.2f m/s at %g m; back at the mast",
                   " from the background the largest difference is %.1e m/s\n"),
            sum(!is.na(measured$speed)), mean(measured$speed, na.rm = TRUE), hub,
            max(abs(back_at_mast - measured$speed), na.rm = TRUE)))
cat(sprintf("Background recovered: mean %.2f m/s (the synthetic year's: %.2f m/s)\n",
            mean(background_year$speed, na.rm = TRUE), mean(true_speed)))

# Speeds recorded to 0.1 m/s: bin_width says so. It matters for the
# moment fit, whose share of speeds above the mean would otherwise depend on
# how many recorded values tie near the mean (about 1 % in a sector's A).
mast_climate <- wind_climate(measured$speed, measured$direction, bin_width = 0.1)
cat("\nMeasured wind climate at the mast:\n")
print(mast_climate)

# A small turbine: 10 kW rated at 11 m/s, a rotor of about 7 m, cut-in
# 3 m/s, cut-out 20 m/s (power in kW at 1.225 kg/m3).
power_curve <- data.frame(speed = c(2.5, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20),
                          power = c(0, 0.2, 0.5, 1.0, 1.8, 2.8, 4.2, 6.0, 8.2, 10, 10))

# The background year carried to every site, its climate and energy there.
hub_speed <- site_wind(hub_basis, background_year$speed, background_year$direction,
                       sector_factors = hub_factors)
hub_direction <- site_wind(hub_basis, background_year$speed, background_year$direction,
                           sector_factors = hub_factors, value = "direction")
site_table <- do.call(rbind, lapply(mast_sites$site, function(s) {
  climate <- wind_climate(hub_speed[, s], hub_direction[, s])
  energy <- energy_yield(climate, power_curve)
  all <- climate[climate$sector == "all", ]
  data.frame(site = s, mean_speed = round(all$mean_speed, 2), A = round(all$A, 2),
             k = round(all$k, 2), power_density = round(all$power_density),
             energy_MWh = round(energy$annual_energy, 1),
             capacity_factor = round(energy$capacity_factor, 3))
}))
cat(sprintf("\nWind climate and annual energy of the %g kW turbine at %g m:\n",
            max(power_curve$power), hub))
print(site_table, row.names = FALSE)

# The same year over every cell: Weibull maps and the annual energy.
resource <- climate_map(area$terrain, background_year$speed, background_year$direction,
                        roughness = surface$z0, height = hub, cell_size = area$cell_size,
                        rose = rose_settings, power_curve = power_curve)
cat(sprintf("Annual energy across the map: %.1f to %.1f MWh\n",
            min(resource[, , "energy"]), max(resource[, , "energy"])))

# The files analysts exchange: the mast's histogram in 1 m/s bins (.tab)
# and the resource grid of every cell (.wrg).
mast_histogram <- wind_histogram(measured$speed, measured$direction, n_sectors = 12,
                                 bin_width = 1, header = "Synthetic mast on Maunga Whau",
                                 latitude = -36.877, longitude = 174.764, height = hub)
tab_file <- write_tab(mast_histogram, file.path(out_dir, "mast.tab"), overwrite = TRUE)
# In the crater's lee the wind at a cell can turn into a sector for only a
# few hours of the year, too few to fit a Weibull to: write_wrg() writes
# such a sector with A = k = 0 and warns, shown here as a note.
wrg_file <- withCallingHandlers(
  write_wrg(resource, file.path(out_dir, "maunga-whau.wrg"), height = hub, overwrite = TRUE),
  pelmarok_warning = function(w) {
    cat("Note from write_wrg():", conditionMessage(w), "\n")
    invokeRestart("muffleWarning")
  })

climate_file <- file.path(out_dir, "mast-climate.png")
grDevices::png(climate_file, width = 1500, height = 1000, res = 110)
# the rose, and the histograms (in the recorded 0.1 m/s) of all sectors and
# of the four sectors that bring most of the wind
plot(mast_climate, sectors = c(2, 8, 9, 10),
     main = sprintf("Measured wind at the mast, %g m", hub))
grDevices::dev.off()

energy_file <- file.path(out_dir, "energy-map.png")
grDevices::png(energy_file, width = 1200, height = 560)
op <- graphics::par(mfrow = c(1, 2), mar = c(4, 4, 4, 1))
map_panel(resource[, , "mean_speed"], "Inferno",
          sprintf("Mean wind speed at %g m over the year (m/s)", hub))
graphics::points(mast_sites$x, mast_sites$y, pch = c(17, rep(19, nrow(sites))),
                 col = "white", cex = 1.4)
map_panel(resource[, , "energy"], "Viridis",
          sprintf("Annual energy of a %g kW turbine (MWh)", max(power_curve$power)))
graphics::points(mast_sites$x, mast_sites$y, pch = c(17, rep(19, nrow(sites))),
                 col = "white", cex = 1.4)
graphics::text(mast_sites$x, mast_sites$y, mast_sites$site, pos = 4, col = "white", cex = 0.9)
graphics::par(op)
grDevices::dev.off()
cat("  ", basename(climate_file), "\n  ", basename(energy_file), "\n  ",
    basename(tab_file), "\n  ", basename(wrg_file), "\n")
