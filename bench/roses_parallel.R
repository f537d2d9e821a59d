# exposure_roses() for 100 random sites on a 2880 x 2880 map (8.3 million
# cells of 10 m, random roughness lengths) with few and many directions and
# short and long fetches, sequentially and on two warm multisession
# workers, and for each case the same jobs forced onto the workers
# (option pelmarok.rose_jobs_to_workers): what the call does by itself
# against what the workers would have given.
#
#   Rscript bench/roses_parallel.R [library]
#
# Wall seconds, the fastest of 6 calls in two rounds; about four minutes on
# two cores.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else NULL
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))
set.seed(1)
big <- 2880L
z0 <- matrix(exp(runif(big * big, log(0.001), log(1.5))), big, big)
sites <- data.frame(x = runif(100, 0, big * 10), y = runif(100, 0, big * 10))
fastest <- function(expr_fun) min(vapply(1:3, function(i) system.time(expr_fun())[["elapsed"]], 1))
cases <- list(c(12, 1000), c(144, 1000), c(720, 1000), c(36, 3000), c(360, 2000))
cat("| directions | max_fetch (m) | sequential (s) | 2 workers (s) | 2 workers, forced (s) | identical |\n")
cat("|---|---|---|---|---|---|\n")
for (case in cases) {
  roses <- function() exposure_roses(z0, sites, n_dir = case[1], dx = 10, max_fetch = case[2])
  # Two rounds through the three ways: the first calls of a process also
  # grow R's heap, which would count against whichever way ran first.
  times <- c(sequential = Inf, workers = Inf, forced = Inf)
  results <- list()
  for (round in 1:2) {
    for (way in names(times)) {
      if (way == "sequential") {
        future::plan(future::sequential)
      } else if (!inherits(future::plan(), "multisession")) {
        future::plan(future::multisession, workers = 2)
        invisible(future::value(future::future(NULL)))
      }
      old <- options(pelmarok.rose_jobs_to_workers = way == "forced")
      results[[way]] <- roses()
      times[[way]] <- min(times[[way]], fastest(roses))
      options(old)
    }
  }
  cat(sprintf("| %d | %d | %.2f | %.2f | %.2f | %s |\n", case[1], case[2], times[["sequential"]],
              times[["workers"]], times[["forced"]],
              identical(results$sequential, results$workers) &&
                identical(results$sequential, results$forced)))
}
future::plan(future::sequential)
cat(sprintf("\n%s; load %s\n", R.version.string, paste(readLines("/proc/loadavg"), collapse = "")))
