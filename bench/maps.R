# Benchmark of the maps: exposure_map() and wind_map() on an n x n grid of
# 10 m cells (n = 1000 by default), and exposure_roses() for 100 sites on a
# large map, each sequentially and on two multisession workers.
#
#   Rscript bench/maps.R [n] [library]
#
# loads pelmarok from `library` (default: the usual library path) and
# prints the figures as markdown table rows. With n = 1000 it takes about
# ten minutes on two cores.
#
# Peak memory is the VmHWM of a process after its peak was reset through
# /proc/<pid>/clear_refs, minus its resident size before the call: for the
# main process, and for each of the two workers (found by their process
# ids). Workers have loaded the package before anything is timed.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[[1]]) else 1000L
lib <- if (length(args) >= 2) args[[2]] else NULL
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))

status_mb <- function(pid, field) {
  line <- grep(paste0("^", field, ":"), readLines(sprintf("/proc/%d/status", pid)), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
# Processor seconds (user + system) a process has used so far.
cpu_seconds <- function(pid) {
  fields <- strsplit(sub(".*\\) ", "", readLines(sprintf("/proc/%d/stat", pid))), " ")[[1]]
  sum(as.numeric(fields[12:13])) / 100
}
reset_peak <- function(pids) for (pid in pids) writeLines("5", sprintf("/proc/%d/clear_refs", pid))
# Runs `expr`, returning its value, wall time, the peak rise (MB) of each
# process in `pids` over its resident size at the start, and the processor
# seconds each used. On a busy machine the wall time says little; the
# processor seconds of the busiest process are what an idle machine with a
# core per process would take.
measure <- function(expr, pids = Sys.getpid()) {
  gc()
  base <- vapply(pids, status_mb, numeric(1), "VmRSS")
  reset_peak(pids)
  cpu <- vapply(pids, cpu_seconds, numeric(1))
  time <- system.time(value <- force(expr))[["elapsed"]]
  peak <- vapply(pids, status_mb, numeric(1), "VmHWM") - base
  list(value = value, seconds = time, peak_mb = peak,
       cpu = vapply(pids, cpu_seconds, numeric(1)) - cpu)
}
cpu_text <- function(got) paste(sprintf("%.1f", got$cpu), collapse = " + ")
# The machine is shared: every row ends with the 1-minute load average.
row <- function(...) {
  load <- strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
  cat("|", paste(..., sep = " | "), "|", load, "|\n")
}
header <- function(...) {
  cat("|", paste(..., sep = " | "), "| load |\n")
  cat("|", paste(rep("---", length(c(...)) + 1), collapse = " | "), "|\n")
}
set_plan <- function(workers) {
  if (workers == 1) {
    future::plan(future::sequential)
    return(Sys.getpid())
  }
  future::plan(future::multisession, workers = workers)
  ids <- future.apply::future_lapply(1:8, function(i) {
    Sys.sleep(0.3)
    Sys.getpid()
  })
  # load the package in every worker before timing anything
  invisible(future.apply::future_lapply(1:8, function(i) {
    loadNamespace("pelmarok")
    Sys.sleep(0.3)
  }))
  sort(unique(unlist(ids)))
}

set.seed(1)
z0 <- matrix(exp(runif(n * n, log(0.001), log(1.5))), n, n)
rose_args <- list(n_dir = 12, dx = 10, max_fetch = 500)
cat(sprintf("\n## exposure_map(): %d x %d map, 10 m cells, 12 directions, max_fetch 500 m\n\n", n, n))
header("run", "seconds", "CPU s (main + workers)", "us per cell", "main peak (MB)", "worker peaks (MB)")

# the naive loop: exposure_rose() at a sample of cell centres of the whole map
cells <- cbind(sample(n, 20), sample(n, 20))
invisible(do.call(exposure_rose, c(list(z0, target = c(5, 5)), rose_args)))
naive <- measure(for (i in seq_len(nrow(cells))) {
  do.call(exposure_rose, c(list(z0, target = 5 + (cells[i, 2:1] - 1) * 10), rose_args))
})
row("naive exposure_rose() loop (20 cells, scaled)", sprintf("%.0f", naive$seconds / 20 * n^2),
    sprintf("%.0f", naive$cpu / 20 * n^2), sprintf("%.0f", 1e6 * naive$seconds / 20), "", "")

maps <- list()
for (workers in c(1, 2)) {
  pids <- set_plan(workers)
  main <- Sys.getpid()
  got <- measure(do.call(exposure_map, c(list(z0), rose_args)), unique(c(main, pids)))
  maps[[workers]] <- got$value
  row(sprintf("exposure_map(), %s", if (workers == 1) "sequential" else "2 multisession workers"),
      sprintf("%.1f", got$seconds), cpu_text(got), sprintf("%.1f", 1e6 * got$seconds / n^2),
      sprintf("%.0f", got$peak_mb[1]),
      if (workers == 1) "" else paste(sprintf("%.0f", got$peak_mb[-1]), collapse = ", "))
}
cat(sprintf("\nidentical under both plans: %s\n", identical(maps[[1]], maps[[2]])))

cat(sprintf("\n## wind_map(): 8760 hourly winds, whole degrees, on the %d x %d grid\n\n", n, n))
header("step", "seconds", "CPU s (main + workers)", "main peak (MB)", "worker peaks (MB)")
# smooth random terrain: white noise filtered to features of about 300 m
noise <- matrix(rnorm(n * n), n, n)
k <- outer(pmin(0:(n - 1), n - 0:(n - 1)), pmin(0:(n - 1), n - 0:(n - 1)),
           function(i, j) exp(-((i^2 + j^2) * (10 / 300)^2)))
terrain <- Re(fft(fft(noise) * k, inverse = TRUE))
terrain <- 40 * terrain / sd(terrain)
speed <- 2 + 10 * rbeta(8760, 2, 4)
direction <- round(stats::runif(8760, -0.5, 359.5)) %% 360
factors <- matrix(as.vector(maps[[1]]), n * n)
for (workers in c(1, 2)) {
  pids <- set_plan(workers)
  main <- Sys.getpid()
  label <- if (workers == 1) "sequential" else "2 workers"
  solves <- measure(modal_flow(terrain, direction = c(270, 180), speed = 1, height = 10,
                               field = TRUE, cell_size = 10), unique(c(main, pids)))
  row(sprintf("two unit-wind solves with fields, %s", label), sprintf("%.1f", solves$seconds),
      cpu_text(solves),
      sprintf("%.0f", solves$peak_mb[1]), paste(sprintf("%.0f", solves$peak_mb[-1]), collapse = ", "))
  east <- solves$value[[1]]$field[c("u", "v")]
  north <- solves$value[[2]]$field[c("u", "v")]
  rm(solves)
  for (with_factors in c(FALSE, TRUE)) {
    got <- measure(pelmarok:::wind_map_speeds(east, north, speed, direction,
                                               if (with_factors) factors, hours = FALSE),
                   unique(c(main, pids)))
    row(sprintf("8760 hours after the solves, %s, %s", if (with_factors) "12-sector rose factors"
                else "no roughness", label), sprintf("%.1f", got$seconds), cpu_text(got),
        sprintf("%.0f", got$peak_mb[1]), paste(sprintf("%.0f", got$peak_mb[-1]), collapse = ", "))
  }
}

big <- 2880L
cat(sprintf("\n## exposure_roses(): 100 sites on a %d x %d map (%.1f million cells), 12 directions, max_fetch 1000 m\n\n",
            big, big, big^2 / 1e6))
header("run", "seconds", "CPU s (main + workers)", "main peak (MB)", "worker peaks (MB)")
rm(z0, maps, factors, terrain, noise, k, east, north)
z0 <- matrix(exp(runif(big * big, log(0.001), log(1.5))), big, big)
sites <- data.frame(x = runif(100, 0, big * 10), y = runif(100, 0, big * 10))
roses <- list()
for (workers in c(1, 2)) {
  pids <- set_plan(workers)
  got <- measure(exposure_roses(z0, sites, n_dir = 12, dx = 10, max_fetch = 1000),
                 unique(c(Sys.getpid(), pids)))
  roses[[workers]] <- got$value
  row(if (workers == 1) "sequential" else "2 multisession workers", sprintf("%.2f", got$seconds),
      cpu_text(got),
      sprintf("%.0f", got$peak_mb[1]),
      if (workers == 1) "" else paste(sprintf("%.0f", got$peak_mb[-1]), collapse = ", "))
}
cat(sprintf("\nidentical under both plans: %s\n", identical(roses[[1]], roses[[2]])))
future::plan(future::sequential)
