# How far the wind moves as the solver's tolerance is loosened, on real and
# synthetic terrain: the largest change of the wind speed at 10 m over every
# cell against a solve at tolerance 1e-11, as a share of the background
# speed, with the iterations each tolerance takes.
#
#   Rscript bench/modal_tolerance.R [library]
#
# modal_flow() with its defaults otherwise (grid-derived modes, margin,
# surface layer), background wind 5 m/s from 270 and from 225 degrees.

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1 && nzchar(args[1])) args[1] else NULL
suppressPackageStartupMessages({
  library(pelmarok, lib.loc = lib)
  library(terra)
})

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 1) dirname(script) else "bench", "smooth_terrain.R"))
elev <- rast(system.file("ex/elev.tif", package = "terra"))
# Luxembourg in metres; the map's corners lie outside the country (NA), so
# a window inside it is taken.
elev_m <- project(elev, "EPSG:32632", res = 500)
elev_m <- crop(elev_m, ext(elev_m) - c(12000, 12000, 18000, 18000))
while (anyNA(values(elev_m))) {
  elev_m <- focal(elev_m, w = 9, fun = mean, na.policy = "only", na.rm = TRUE)
}
xy <- expand.grid(x = 1:128, y = 1:128)
terrains <- list(
  "volcano (87 x 61, 10 m)" = list(z = volcano, cell_size = 10),
  "elev.tif in UTM 32N (500 m)" = list(z = elev_m, cell_size = NULL),
  "smooth random 256^2, 10 m, sd 40 m" = list(z = smooth_terrain(256), cell_size = 10),
  "Gaussian hill 80 m, 128^2, 10 m" = list(
    z = matrix(80 * exp(-((xy$x - 64.5)^2 + (xy$y - 64.5)^2) / (2 * 12^2)), 128), cell_size = 10)
)
speeds <- function(flow) {
  s <- flow$field$speed
  if (inherits(s, "SpatRaster")) as.vector(values(s)) else as.vector(s)
}
tolerances <- c(1e-3, 3e-4, 1e-4, 3e-5, 1e-5, 1e-6, 1e-8)
speed <- 5
rows <- list()
only <- if (length(args) >= 2) as.integer(args[-1]) else seq_along(terrains)
for (name in names(terrains)[only]) {
  t <- terrains[[name]]
  for (direction in c(270, 225)) {
    run <- function(tolerance) {
      start <- proc.time()[["elapsed"]]
      flow <- modal_flow(t$z, cell_size = t$cell_size, direction = direction, speed = speed,
                         field = TRUE, tolerance = tolerance)
      list(flow = flow, seconds = proc.time()[["elapsed"]] - start)
    }
    reference <- run(1e-11)$flow
    for (tolerance in tolerances) {
      r <- run(tolerance)
      change <- abs(speeds(r$flow) - speeds(reference))
      rows[[length(rows) + 1]] <- data.frame(
        terrain = name, direction = direction, n_modes = r$flow$n_modes, tolerance = tolerance,
        iterations = r$flow$iterations, reference_iterations = reference$iterations,
        max_change = max(change, na.rm = TRUE) / speed,
        rms_change = sqrt(mean(change^2, na.rm = TRUE)) / speed, seconds = r$seconds)
      print(rows[[length(rows)]], digits = 3, row.names = FALSE)
    }
  }
}
all <- do.call(rbind, rows)
cat("\nLargest change of the 10 m wind speed over all cells, as a share of the background speed:\n")
print(all, digits = 3, row.names = FALSE)
