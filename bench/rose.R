# Benchmark of the exposure rose routine: 36 directions (108 rays) at the
# centre of square maps of 200, 1000 and 4000 cells a side (10 m cells,
# random roughness), with max_fetch covering 5 % and 100 % of the map
# width, plus a fixed 500 m fetch.
#
# A call costs a fixed part (argument checks, which read every cell once)
# plus its rays. The rays' share is measured by timing the 36 directions
# once and 30 times over in one call: the difference is 3132 rays of the
# same directions, so per ray = (t(1080) - t(36)) / 3132 and the fixed part
# is t(36) - 108 * per ray.
#
#   Rscript bench/rose.R [library] [label]
#
# loads pelmarok from `library` (default: the usual library path) and
# prints markdown table rows. bench/run-rose.sh runs it for the version
# before and after the ray tracer visited only the lines it crosses.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else NULL
label <- if (length(args) >= 2) args[[2]] else "installed"
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))

rose_routine <- getNativeSymbolInfo("_pelmarok_memory_rose_native", "pelmarok")
rose_call <- function(z0, n, fetch, directions) {
  .Call(rose_routine, z0, 5, 5, 10, 10, n * 5, n * 5, 0.03, 10, 60,
        fetch, 36L, directions, FALSE, NA_real_, NA_real_, NA_real_)
}
median_s <- function(run) {
  m <- bench::mark(run(), min_time = 2, max_iterations = 200, check = FALSE,
                   filter_gc = FALSE, memory = FALSE)
  c(seconds = as.numeric(m$median))
}

set.seed(1)
d36 <- (0:35) * 10
for (n in c(200, 1000, 4000)) {
  z0 <- matrix(exp(runif(n * n, log(0.001), log(1.5))), n, n)
  width <- n * 10
  for (fetch in list(c("5 %", 0.05 * width), c("100 %", width), c("500 m", 500))) {
    max_fetch <- as.numeric(fetch[2])
    once <- median_s(function() rose_call(z0, n, max_fetch, d36))
    many <- median_s(function() rose_call(z0, n, max_fetch, rep(d36, 30)))
    per_ray <- (many[["seconds"]] - once[["seconds"]]) / 3132
    cat(sprintf("| %s | %d x %d | %s (%g m) | %.3f | %.3f | %.2f |\n", label, n, n, fetch[1],
                max_fetch, 1e3 * once[["seconds"]], 1e3 * (once[["seconds"]] - 108 * per_ray),
                1e6 * per_ray))
  }
  rm(z0)
  invisible(gc())
}
