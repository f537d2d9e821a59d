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
