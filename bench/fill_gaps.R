# Times fill_gaps() on a square map with 38 % of its cells missing: the
# area outside a disc (as in a country's DEM with NA beyond its border)
# but for a known frame of the map's outermost cells, and the same share
# missing at random. Reports the elapsed and CPU time, the peak memory R
# used during the fill beyond what it held before (gc()'s "max used") and
# the largest error against the exact fill: the map is x^2 - y^2,
# which is harmonic on the grid too, so the fill of any gap away from the
# edges is the map itself. Each line ends with the load average (the
# machine is shared, and elapsed time follows the load).
#   Rscript bench/fill_gaps.R [size] [library]
args <- commandArgs(TRUE)
size <- if (length(args) >= 1) as.integer(args[1]) else 3000L
if (length(args) >= 2) .libPaths(c(args[2], .libPaths()))
library(pelmarok)

axis <- seq(-1, 1, length.out = size)
# x^2 - y^2 (scaled) is harmonic, and so is its discrete version on the
# grid: its fill from any rim is itself.
truth <- outer(seq_len(size), seq_len(size), function(i, j) ((i - size / 3)^2 - (j - size / 2)^2) / size)
radius <- outer(axis, axis, function(a, b) a^2 + b^2)
outside <- truth
frame <- row(truth) %in% c(1, size) | col(truth) %in% c(1, size)
outside[radius > quantile(radius, 0.62) & !frame] <- NA
set.seed(1)
scattered <- truth
scattered[setdiff(sample(length(truth), round(0.38 * length(truth))), which(frame))] <- NA

for (case in list(list("outside a disc", outside), list("at random", scattered))) {
  map <- case[[2]]
  before <- sum(gc(reset = TRUE)[, 2])
  timing <- system.time(filled <- fill_gaps(map))
  peak <- sum(gc()[, 6]) - before
  load <- if (file.exists("/proc/loadavg")) strsplit(readLines("/proc/loadavg"), " ")[[1]][1] else "?"
  cat(sprintf(paste("%d x %d, %.0f %% missing %s: %.2f s elapsed, %.2f s CPU, peak memory",
                    "%.0f MB beyond the inputs (the map is %.0f MB), error %.2g of range, load %s\n"),
              size, size, 100 * mean(is.na(map)), case[[1]], timing[["elapsed"]],
              timing[["user.self"]] + timing[["sys.self"]], peak, object.size(map) / 2^20,
              max(abs(filled - truth)) / diff(range(truth[!is.na(map)])), load))
  rm(filled)
}
