# Benchmark of the mast-to-map chain: a year of hourly mast data (8760
# hours, speeds to 0.1 m/s and directions in whole degrees, as a logger
# records them) turned into the background wind with background_wind(),
# then into maps of the climate with climate_map(): 12 sectors, the annual
# energy of a power curve, and a roughness map's sector factors, on an
# n x n grid of 10 m cells (n = 1000 by default).
#
#   Rscript bench/climate_map.R [n] [library] [workers]
#
# loads pelmarok from `library` (default: the usual library path) and
# prints markdown table rows, with wall and processor seconds (those of the
# main process, and those of the `workers` multisession workers, default
# 2, from /proc):
# - the mast's steps: its wind basis (a flow solve of the whole grid), its
#   exposure rose and background_wind();
# - climate_map() as a user calls it, whole, and after its flow solves
#   (the whole call less its two unit-wind solves);
# - its steps, timed from inside the call: the two unit-wind flow solves,
#   the exposure factors of the roughness map and the climates of the
#   cells.
# CLIMATE_BENCH_PLANS (default "multisession") lists the plans to time
# climate_map() on, for example "multisession,sequential".
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[[1]]) else 1000L
lib <- if (length(args) >= 2 && nzchar(args[[2]])) args[[2]] else NULL
workers <- if (length(args) >= 3) as.integer(args[[3]]) else 2L
# the workers load pelmarok from the same library as this process
if (!is.null(lib)) {
  Sys.setenv(R_LIBS = paste(c(lib, Sys.getenv("R_LIBS")[nzchar(Sys.getenv("R_LIBS"))]),
                            collapse = .Platform$path.sep))
  .libPaths(c(lib, .libPaths()))
}
suppressPackageStartupMessages(library(pelmarok))

row <- function(...) {
  load <- strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
  cat("|", paste(c(...), collapse = " | "), "|", load, "|\n")
}
# Processor seconds of the current plan's worker processes (multisession
# workers are this machine's processes; none under a sequential plan).
worker_pids <- integer(0)
workers_cpu <- function() {
  ticks <- as.numeric(system("getconf CLK_TCK", intern = TRUE))
  sum(vapply(worker_pids, function(pid) {
    fields <- strsplit(sub("^.*\\) ", "", readLines(sprintf("/proc/%d/stat", pid))), " ")[[1]]
    # utime and stime, the 14th and 15th fields of the whole line
    (as.numeric(fields[12]) + as.numeric(fields[13])) / ticks
  }, numeric(1)))
}
# Wall, main-process and worker processor seconds since `start` (a clock()).
clock <- function() {
  used <- proc.time()
  c(wall = used[["elapsed"]], cpu = used[["user.self"]] + used[["sys.self"]] +
      used[["user.child"]] + used[["sys.child"]], workers = workers_cpu())
}
timed <- function(expr) {
  start <- clock()
  value <- force(expr)
  list(value = value, used = clock() - start)
}
seconds <- function(used) {
  cpu <- if (length(worker_pids) == 0) sprintf("%.1f", used[["cpu"]]) else
    sprintf("%.1f (+ %.1f on the workers)", used[["cpu"]], used[["workers"]])
  c(sprintf("%.1f", used[["wall"]]), cpu)
}
use_plan <- function(plan) {
  if (plan == "sequential") {
    future::plan(future::sequential)
    worker_pids <<- integer(0)
  } else {
    future::plan(future::multisession, workers = workers)
    worker_pids <<- unique(unlist(future.apply::future_lapply(seq_len(4 * workers), function(i) {
      loadNamespace("pelmarok")
      Sys.getpid()
    })))
  }
}
plan_name <- function(plan) if (plan == "sequential") plan else sprintf("%d workers", workers)

# Times of the package's internal steps within one call: each traced
# function adds its own wall and processor seconds to `inside[[name]]`.
inside <- list()
steps <- c(solves = "whole_modal_flow", factors = "map_factors", climates = "climate_map_layers")
for (step in names(steps)) {
  local({
    step <- step
    suppressMessages(trace(steps[[step]], where = asNamespace("pelmarok"), print = FALSE,
          tracer = bquote(.bench_start <- .(clock)()),
          exit = bquote({
            used <- .(clock)() - .bench_start
            inside[[.(step)]] <<- if (is.null(inside[[.(step)]])) used else inside[[.(step)]] + used
          })))
  })
}

set.seed(1)
xy <- expand.grid(y = seq_len(n), x = seq_len(n))
terrain <- matrix(40 * exp(-((xy$x - n / 3)^2 + (xy$y - n / 2)^2) / (n / 6)^2) +
                    25 * exp(-((xy$x - 2 * n / 3)^2 + (xy$y - n / 3)^2) / (n / 8)^2), n, n)
z0 <- matrix(exp(runif(n * n, log(0.001), log(1.5))), n, n)
rose <- list(n_dir = 12, max_fetch = 500)
hub <- 10
curve <- data.frame(speed = c(3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 25),
                    power = c(0, 60, 160, 310, 520, 800, 1140, 1500, 1800, 2000, 2000))
# the mast on the plain north-west of the hills (cell centres 5 m + 10 m k)
mast <- data.frame(site = "mast", x = 5 + 10 * round(0.15 * n), y = 5 + 10 * round(0.85 * n))

cat(sprintf("\n## Mast to map: %d x %d grid, 10 m cells, 8760 hours, 12 sectors\n\n", n, n))
cat("| step | plan | wall s | CPU s | load |\n|---|---|---|---|---|\n")
use_plan("sequential")
basis <- timed(wind_basis(terrain, mast, height = hub, cell_size = 10))
row("mast: wind basis (flow solves)", "sequential", seconds(basis$used))
factors <- timed(rose_matrix(do.call(exposure_roses, c(list(z0, mast, dx = 10, height = hub),
                                                        rose))))
row("mast: exposure rose", "sequential", seconds(factors$used))
# A year at the mast: a background of south-westerlies with some
# north-easterlies, run forward to the mast and recorded as a logger does.
hours <- 8760
regime <- sample(1:2, hours, replace = TRUE, prob = c(0.7, 0.3))
true_direction <- ifelse(regime == 1, rnorm(hours, 240, 35), rnorm(hours, 45, 40)) %% 360
true_speed <- rweibull(hours, 2, 6 + 1.5 * cos((true_direction - 240) * pi / 180))
at_mast <- function(value) {
  site_wind(basis$value, true_speed, true_direction, sector_factors = factors$value,
            value = value)[, "mast"]
}
measured <- data.frame(speed = round(at_mast("speed"), 1),
                       direction = round(at_mast("direction")) %% 360)
background <- timed(background_wind(basis$value, measured$speed, measured$direction,
                                    site = "mast", sector_factors = factors$value))
row(sprintf("mast: background_wind() (%d distinct directions)",
            length(unique(background$value$direction))), "sequential",
    seconds(background$used))

plans <- strsplit(Sys.getenv("CLIMATE_BENCH_PLANS", "multisession"), ",")[[1]]
for (plan in plans) {
  use_plan(plan)
  inside <- list()
  map <- timed(climate_map(terrain, background$value$speed, background$value$direction,
                           roughness = z0, height = hub, cell_size = 10, n_sectors = 12,
                           power_curve = curve, rose = rose))
  row("climate_map(), whole call", plan_name(plan), seconds(map$used))
  row("climate_map() after its flow solves", plan_name(plan),
      seconds(map$used - inside$solves))
  row("- two unit-wind flow solves", plan_name(plan), seconds(inside$solves))
  row("- exposure factors (12 directions, max_fetch 500 m)", plan_name(plan),
      seconds(inside$factors))
  row("- climates: A, k, power density, sectors, energy", plan_name(plan),
      seconds(inside$climates))
  map <- NULL
}
future::plan(future::sequential)
