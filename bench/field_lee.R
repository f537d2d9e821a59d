# Lee shelter against the field campaign over an isolated grass hill
# (Askervein, run TU03-A, wind from 210 degrees): fractional speed-ups at
# 10 m along line A, without and with the separation envelope, and the
# other treatment compared, the flow solved again over the filled terrain.
#
#   Rscript bench/field_lee.R [field directory] [library]
#
# The field directory holds hill_dem20.csv.gz and line_a_10m.csv (by
# default /work/shared/field). Speed-ups as in bench/field_hill.R: measured
# against the upwind reference tower at 10 m (9.63 m/s), modelled against
# the background wind at 10 m. Groups of line A: upwind ASW85-ASW10, crest
# HT, lee ANE10-ANE40.

args <- commandArgs(trailingOnly = TRUE)
field_dir <- if (length(args) >= 1 && nzchar(args[1])) args[1] else "/work/shared/field"
lib <- if (length(args) >= 2 && nzchar(args[2])) args[2] else NULL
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
# cell of the DEM as it is, for this wind) and the flow solved over that
# terrain, each station sampled at its height above the filled surface.
wind <- c(-sin(direction * pi / 180), -cos(direction * pi / 180))
cells <- as.matrix(expand.grid(row = seq_len(nrow(dem)), col = seq_len(ncol(dem))))
depth <- matrix(pelmarok:::separation_depth(dem, dx, wind, cells[, 1], cells[, 2]), nrow(dem))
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
