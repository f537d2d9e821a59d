# Times fill_gaps() on a square map with 38 % of its cells missing: the
# area outside a disc (as in a country's DEM with NA beyond its border)
# but for a known frame of the map's outermost cells, and the same share
# missing at random. Reports time, the memory R allocated (bench::mark)
# and the largest error against the exact fill: the map is x^2 - y^2,
# which is harmonic on the grid too, so the fill of any gap away from the
# edges is the map itself.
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
  timing <- bench::mark(filled <- fill_gaps(map), iterations = 1, check = FALSE, memory = TRUE)
  cat(sprintf("%d x %d, %.0f %% missing %s: %.2f s, %.0f MB allocated (map %.0f MB), error %.2g of range\n",
              size, size, 100 * mean(is.na(map)), case[[1]], as.numeric(timing$median),
              as.numeric(timing$mem_alloc) / 2^20, object.size(map) / 2^20,
              max(abs(filled - truth)) / diff(range(truth[!is.na(map)]))))
}
