# Lee shelter against the field campaign over an isolated grass hill
# (Askervein, run TU03-A, wind from 210 degrees): fractional speed-ups at
# 10 m along line A, without and with the separation envelope, and the
# other treatment compared, the flow solved again over the filled terrain.
#
#   Rscript bench/field_lee.R [field directory] [library] [map.png]
#
# With a third argument, also a map of the 10 m speed over the hill under
# the campaign's wind and the opposite one, written to that PNG file.
#
# The field directory holds hill_dem20.csv.gz and line_a_10m.csv (by
# default /work/shared/field). Speed-ups as in bench/field_hill.R: measured
# against the upwind reference tower at 10 m (9.63 m/s), modelled against
# the background wind at 10 m. Groups of line A: upwind ASW85-ASW10, crest
# HT, lee ANE10-ANE40.

args <- commandArgs(trailingOnly = TRUE)
field_dir <- if (length(args) >= 1 && nzchar(args[1])) args[1] else "/work/shared/field"
lib <- if (length(args) >= 2 && nzchar(args[2])) args[2] else NULL
map_file <- if (length(args) >= 3) args[3] else NULL
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))

dem <- as.matrix(read.csv(file.path(field_dir, "hill_dem20.csv.gz"), header = FALSE))
dimnames(dem) <- NULL
line <- read.csv(file.path(field_dir, "line_a_10m.csv"))
x0 <- 71410
y0 <- 19710
dx <- 20
direction <- 210
points <- data.frame(x = line$x, y = line$y, height = 10)
measured <- line$speed / 9.63 - 1
group <- ifelse(grepl("^ASW", line$station), "upwind", ifelse(line$station == "HT", "crest", "lee"))

speed_up <- function(terrain, points, ...) {
  modal_flow(terrain, direction = direction, speed = 1, cell_size = dx, x0 = x0, y0 = y0,
             targets = points, ...)$wind$speed - 1
}

# The other treatment: the separated region filled (the envelope over every
# cell of the DEM, with slopes relative to its regional plane as the
# default takes them, for this wind) and the flow solved over that terrain,
# each station sampled at its height above the filled surface.
wind <- c(-sin(direction * pi / 180), -cos(direction * pi / 180))
domain <- pelmarok:::terrain_domain(list(values = dem, dx = dx, dy = dx, x0 = x0, y0 = y0))
rows <- domain$row_offset + seq_len(nrow(dem))
cols <- domain$col_offset + seq_len(ncol(dem))
cells <- as.matrix(expand.grid(row = rows, col = cols))
depth <- matrix(pelmarok:::separation_depth(domain$values, dx, wind, cells[, 1], cells[, 2],
                                            within = c(range(rows), range(cols))), nrow(dem))
at <- cbind(round((line$y - y0) / dx) + 1, round((line$x - x0) / dx) + 1)
floor_height <- pelmarok:::lee_roughness_heights * 0.03
filled_points <- transform(points, height = pmax(height - depth[at], floor_height))

runs <- list(
  "potential flow (surface_layer = FALSE, separation = FALSE)" =
    speed_up(dem, points, surface_layer = FALSE, separation = FALSE),
  "surface layer, separation = FALSE (before)" = speed_up(dem, points, separation = FALSE),
  "surface layer, separation = TRUE (default)" = speed_up(dem, points),
  "surface layer, flow solved over the filled terrain" =
    speed_up(dem + depth, filled_points, separation = FALSE))

cat("Line A at 10 m, fractional speed-up (RS at 10 m: 9.63 m/s)\n")
cat(sprintf("envelope depth at the stations (m): %s\n\n",
            paste(sprintf("%s %.1f", line$station, depth[at]), collapse = ", ")))
table <- data.frame(station = line$station, measured = round(measured, 3),
                    lapply(runs, round, 3), check.names = FALSE)
names(table)[-(1:2)] <- c("potential", "before", "default", "filled")
print(table, row.names = FALSE)
cat("\n")
for (name in names(runs)) {
  error <- runs[[name]] - measured
  rms <- function(g) sqrt(mean(error[group == g]^2))
  top <- line$station == "HT"
  cat(sprintf("%s\n  rms: upwind %.3f, crest %.3f, lee %.3f; hilltop %.3f (measured %.3f)\n",
              name, rms("upwind"), rms("crest"), rms("lee"), runs[[name]][top], measured[top]))
}

if (!is.null(map_file)) {
  flows <- modal_flow(dem, direction = c(direction, direction - 180), speed = 1, cell_size = dx,
                      x0 = x0, y0 = y0, field = TRUE)
  rows <- 150:250
  cols <- 160:260
  x <- x0 + (cols - 1) * dx
  y <- y0 + (rows - 1) * dx
  breaks <- seq(0, 2, by = 0.1)
  colours <- hcl.colors(length(breaks) - 1, "YlGnBu", rev = TRUE)
  grDevices::png(map_file, width = 1000, height = 520)
  op <- par(mfrow = c(1, 2), mar = c(4, 4, 3, 1))
  for (k in 1:2) {
    image(x, y, t(pmin(flows[[k]]$field$speed[rows, cols], 2)), breaks = breaks, col = colours,
          asp = 1, xlab = "x (m)", ylab = "y (m)",
          main = sprintf("10 m speed, wind from %d degrees (background 1)",
                         c(direction, direction - 180)[k]))
    contour(x, y, t(dem[rows, cols]), levels = seq(20, 120, by = 20), add = TRUE,
            drawlabels = FALSE, col = "grey40")
    points(line$x, line$y, pch = 19, cex = 0.6)
  }
  par(op)
  grDevices::dev.off()
  cat(sprintf("\nmap written to %s\n", map_file))
}
