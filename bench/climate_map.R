# Benchmark of climate_map(): a year of hourly background winds (8760
# hours, directions in whole degrees) made into per-cell climates with 12
# sectors and the annual energy of a power curve, on an n x n grid of 10 m
# cells (n = 1000 by default) with a roughness map's sector factors.
#
#   Rscript bench/climate_map.R [n] [library] [workers]
#
# loads pelmarok from `library` (default: the usual library path) and
# prints markdown table rows: the two unit-wind flow solves, the exposure
# factors of the roughness map, and the climate itself (the part after the
# flows and factors), sequentially and on `workers` multisession workers
# (default 2), with wall and processor seconds. The climate step is timed
# through the package's internal functions so that the solves are not
# repeated for each plan. The exposure factors run on the workers; set
# CLIMATE_BENCH_PLANS=multisession to time the climate step on the
# workers only.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[[1]]) else 1000L
lib <- if (length(args) >= 2 && nzchar(args[[2]])) args[[2]] else NULL
workers <- if (length(args) >= 3) as.integer(args[[3]]) else 2L
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))
internal <- function(name) get(name, envir = asNamespace("pelmarok"))

row <- function(...) {
  load <- strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
  cat("|", paste(..., sep = " | "), "|", load, "|\n")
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
timed <- function(expr) {
  cpu <- proc.time()
  on_workers <- workers_cpu()
  wall <- system.time(value <- force(expr))[["elapsed"]]
  used <- proc.time() - cpu
  list(value = value, wall = wall, cpu = used[["user.self"]] + used[["sys.self"]] +
         used[["user.child"]] + used[["sys.child"]], workers = workers_cpu() - on_workers)
}
cpu_text <- function(t) {
  if (length(worker_pids) == 0) return(sprintf("%.1f", t$cpu))
  sprintf("%.1f (+ %.1f on the workers)", t$cpu, t$workers)
}

set.seed(1)
xy <- expand.grid(y = seq_len(n), x = seq_len(n))
terrain <- matrix(40 * exp(-((xy$x - n / 3)^2 + (xy$y - n / 2)^2) / (n / 6)^2) +
                    25 * exp(-((xy$x - 2 * n / 3)^2 + (xy$y - n / 3)^2) / (n / 8)^2), n, n)
z0 <- matrix(exp(runif(n * n, log(0.001), log(1.5))), n, n)
hours <- 8760
direction <- round(270 + 60 * sin(seq_len(hours) / 500) + rnorm(hours, 0, 40)) %% 360
speed <- rweibull(hours, 2, 7)
curve <- data.frame(speed = c(3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 25),
                    power = c(0, 60, 160, 310, 520, 800, 1140, 1500, 1800, 2000, 2000))

cat(sprintf("\n## climate_map(): %d x %d grid, 10 m cells, %d hours, %d directions, 12 sectors\n\n",
            n, n, hours, length(unique(direction))))
cat("| step | plan | wall s | CPU s | load |\n|---|---|---|---|---|\n")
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
use_plan("sequential")
flows <- timed(modal_flow(terrain, direction = c(270, 180), speed = 1, cell_size = 10,
                          field = TRUE))
row("two unit-wind flow solves", "sequential", sprintf("%.1f", flows$wall), cpu_text(flows))
grid <- flows$value[[1]]$grid
east <- internal("flow_field_uv")(flows$value[[1]]$field)
north <- internal("flow_field_uv")(flows$value[[2]]$field)
flows <- NULL
# the roses run through the future framework like the climate step
use_plan("multisession")
factors <- timed(internal("map_factors")(z0, grid, 10, list(n_dir = 12, max_fetch = 500)))
row("exposure factors (12 directions, max_fetch 500 m)", plan_name("multisession"),
    sprintf("%.1f", factors$wall), cpu_text(factors))
winds <- internal("map_winds")(speed, direction)
fit <- list(n_sectors = 12L, method = "moments", air_density = 1.225,
            curve = internal("check_power_curve")(curve), hours_per_year = 8766)
plans <- if (nzchar(Sys.getenv("CLIMATE_BENCH_PLANS"))) {
  strsplit(Sys.getenv("CLIMATE_BENCH_PLANS"), ",")[[1]]
} else {
  c("multisession", "sequential")
}
for (plan in plans) {
  use_plan(plan)
  layers <- timed(internal("climate_map_layers")(east, north, factors$value, winds, fit))
  row("climate: A, k, power density, sectors, energy", plan_name(plan),
      sprintf("%.1f", layers$wall), cpu_text(layers))
  layers <- NULL
}
future::plan(future::sequential)
