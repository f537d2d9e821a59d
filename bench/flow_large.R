# A wind map of a DEM on disk, written to disk: wind_map(..., filename =)
# over a float32 GeoTIFF of 2 m cells (hills of 20 m to 1 km, bench/hills.R)
# with two multisession workers. Three time steps of background wind; the
# two unit-wind solves happen inside.
#
#   Rscript bench/flow_large.R [library] make FILE N
#
# writes the N x N DEM to FILE band by band (the generator never holds it
# whole).
#
#   Rscript bench/flow_large.R [library] run FILE OUT [workers] [result.rds]
#
# maps FILE into OUT and prints: the tiling wind_map() chose, wall time of
# the call, processor seconds and peak resident size (VmHWM) of this
# process and of each worker. The workers are found by the parent pid
# parallelly writes into their command lines and read through /proc at the
# end, while they still run: VmHWM is a high-water mark, so one reading
# then is the peak of the whole run. bench/flow_large.sh also samples them
# every few seconds, in case a run dies before it can report.

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1 && nzchar(args[1])) args[1] else NULL
mode <- args[2]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))
source(file.path(dirname(script), "hills.R"))

load_average <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

if (mode == "make") {
  file <- args[3]
  n <- as.integer(args[4])
  t0 <- proc.time()
  write_hills_tif(file, n)
  cat(sprintf("%s: %d x %d, %.0f MB, %.0f s\n", file, n, n, file.size(file) / 2^20,
              (proc.time() - t0)[["elapsed"]]))
  quit(save = "no")
}

stopifnot(mode == "run")
file <- args[3]
out <- args[4]
workers <- if (length(args) >= 5) as.integer(args[5]) else 2L
result_file <- if (length(args) >= 6) args[6] else sub("\\.tif$", ".rds", out)

# Peak resident size (MB) and processor seconds of a process, from /proc.
proc_status <- function(pid) {
  status <- readLines(sprintf("/proc/%d/status", pid))
  kb <- function(field) as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), status,
                                                          value = TRUE)))
  stat <- readLines(sprintf("/proc/%d/stat", pid))
  fields <- strsplit(sub("^.*\\) ", "", stat), " ")[[1]]
  ticks <- as.numeric(system("getconf CLK_TCK", intern = TRUE))
  # utime and stime are fields 14 and 15 of stat, 12 and 13 after the name
  c(peak_mb = kb("VmHWM") / 1024, rss_mb = kb("VmRSS") / 1024,
    cpu_s = (as.numeric(fields[12]) + as.numeric(fields[13])) / ticks)
}

me <- Sys.getpid()
writeLines(as.character(me), paste0(result_file, ".pid"))
future::plan(future::multisession, workers = workers)
worker_pids <- as.integer(system(sprintf("pgrep -f 'parallelly[.]parent=%d[.]'", me),
                                 intern = TRUE))
r <- terra::rast(file)
dims <- c(terra::nrow(r), terra::ncol(r))
dx <- terra::res(r)[1]
plan <- pelmarok:::flow_tiling(dims, dx, NULL, NULL, FALSE)
how <- if (is.null(plan)) "whole (not tiled)" else
  sprintf("tiles of %d, halo %d, levels %s", plan$size, plan$halo,
          paste(vapply(plan$levels, function(l) sprintf("%dx%d%s", l$dims[1], l$dims[2],
                                                        if (l$tiled) "t" else ""), ""),
                collapse = " > "))
before <- list(load = load_average(), main = proc.time(),
               workers = lapply(worker_pids, proc_status))
# Every finished tile job is logged with the time (progressr relays each
# job's signal from the workers): how far a long run has got, and the pace
# of each level's tiles.
progress_log <- paste0(result_file, ".progress")
cat("", file = progress_log)
options(progressr.enable = TRUE)
progressr::handlers(function(...) progressr::make_progression_handler(
  "timelog", reporter = list(update = function(config, state, progression, ...) {
    cat(format(Sys.time(), "%H:%M:%S"), state$step, config$max_steps, "\n", file = progress_log,
        append = TRUE)
  }), times = Inf, interval = 0, intrusiveness = 0, ...))
t0 <- proc.time()
map <- progressr::with_progress(
  wind_map(r, speed = c(5, 7, 6), direction = c(270, 250, 300), filename = out,
           overwrite = TRUE))
d <- proc.time() - t0
workers_after <- lapply(worker_pids, proc_status)
main_after <- proc_status(me)
# a look at what was written: every cell mapped, speeds of the right size;
# read a block of rows at a time (terra::global() would read the whole map
# into this process, 0.8 GB more than the call itself held)
range_speed <- local({
  terra::readStart(map)
  on.exit(terra::readStop(map))
  low <- Inf
  high <- -Inf
  missing <- 0
  for (row in seq(1, nrow(map), by = 500)) {
    v <- terra::readValues(map, row, min(500, nrow(map) - row + 1))
    low <- min(low, v, na.rm = TRUE)
    high <- max(high, v, na.rm = TRUE)
    missing <- missing + sum(is.na(v))
  }
  data.frame(min = low, max = high, isNA = missing)
})
result <- list(
  file = file, dims = dims, dx = dx, workers = workers, how = how,
  wall_s = d[["elapsed"]], main_cpu_s = d[["user.self"]] + d[["sys.self"]],
  main_peak_mb = main_after[["peak_mb"]],
  worker_cpu_s = vapply(seq_along(worker_pids), function(i) {
    workers_after[[i]][["cpu_s"]] - before$workers[[i]][["cpu_s"]]
  }, 0),
  worker_peak_mb = vapply(workers_after, `[[`, 0, "peak_mb"),
  worker_pids = worker_pids,
  output = range_speed, load = c(before = before$load, after = load_average()))
saveRDS(result, result_file)
cat(sprintf(paste0("%d x %d (%s)\n  wall %.1f s; processor s: main %.1f, workers %s\n",
                   "  peak MB: main %.0f, workers %s\n  speed min %.3f max %.3f, NA %d;",
                   " load before %s, after %s\n"),
            dims[1], dims[2], how, result$wall_s, result$main_cpu_s,
            paste(sprintf("%.1f", result$worker_cpu_s), collapse = ", "), result$main_peak_mb,
            paste(sprintf("%.0f", result$worker_peak_mb), collapse = ", "),
            range_speed[1, "min"], range_speed[1, "max"],
            as.integer(range_speed[1, "isNA"]), result$load[["before"]], result$load[["after"]]))
