# Peak memory of hourly wind maps against their size: wind_map(..., hours =
# TRUE) on a smooth DEM for many time steps, each case in a fresh R
# process: as a matrix and as a SpatRaster, solved whole and in tiles of
# a quarter of the side, and written to a GeoTIFF with `filename =`.
# Printed: the size of the maps, the rise of the process's peak resident
# size (VmHWM) during the call, and their ratio, which the memory guard of
# wind_map() must not underestimate.
#
#   Rscript bench/wind_map_hours.R [library] [side] [steps]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1 && nzchar(args[1])) args[1] else ""
side <- if (length(args) >= 2) as.integer(args[2]) else 600L
steps <- if (length(args) >= 3) as.integer(args[3]) else 400L

one_case <- function(kind, tiled, lib, side, steps) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(pelmarok))
  hwm <- function() {
    line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  x <- seq(-1, 1, length.out = side)
  dem <- 60 * exp(-outer(x^2, x^2, "+") * 8)
  if (kind != "matrix") {
    dem <- terra::rast(dem[side:1, ], extent = c(0, 10 * side, 0, 10 * side), crs = "EPSG:2193")
  }
  set.seed(1)
  speed <- rweibull(steps, 2, 7)
  direction <- runif(steps, 0, 360)
  out <- if (kind == "file") tempfile(fileext = ".tif")
  invisible(gc())
  before <- hwm()
  cell_size <- if (kind == "matrix") 10
  map <- do.call(wind_map, c(list(dem, speed, direction, hours = TRUE, filename = out,
                                  tile_size = if (tiled) side %/% 4 else Inf),
                             if (!is.null(cell_size)) list(cell_size = cell_size)))
  c(maps = 8 * side^2 * steps, rise = hwm() - before)
}

for (tiled in c(FALSE, TRUE)) for (kind in c("matrix", "raster", "file")) {
  r <- callr::r(one_case, list(kind, tiled, lib, side, steps))
  cat(sprintf("%-6s %-6s %d^2 x %d steps: maps %.0f MB, peak rise %.0f MB, ratio %.2f\n", kind,
              if (tiled) "tiled" else "whole", side, steps, r[["maps"]] / 2^20, r[["rise"]] / 2^20,
              r[["rise"]] / r[["maps"]]))
}
