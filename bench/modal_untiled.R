# What one untiled modal_flow() call costs in memory and system time, and
# the fixed part of a call of the registered routine.
#
#   Rscript bench/modal_untiled.R [library] [sizes] [rounds]
#
# library: where the pelmarok to measure is installed (default: R's library
# path). sizes: comma-separated DEM sides for the whole-call figures
# (default 1024,2048). rounds: repeats of the fixed-part timing (default 9).
#
# Whole call: a default modal_flow(dem, cell_size = 10, field = TRUE) (the
# lee shelter on: the DEM is steep enough to separate the flow), the same
# with separation = FALSE ("field_no_lee"), and a site-only
# modal_flow(dem, cell_size = 10), with tile_size = Inf where
# modal_flow() has it (one solve of the whole domain, the solve a tile
# runs), each in a fresh R process on a
# smooth random DEM of 10 m cells. Printed: user and system seconds of the
# call, the system share of processor time, the peak resident size of the
# process (VmHWM, base R and the DEM included) per DEM cell, and its rise
# during the call per DEM cell. A fresh process is what a call on a worker
# sees; its first touches of memory are where the system time comes from.
#
# Fixed part: the routine on a 512 x 512 grid with 3 modes, called as the
# untiled pipeline calls it (a 3-column batch of every cell) and with a
# point sample (no batch, as bench/modal_steps.R does), alternating calls
# that converge in 2 and in 12 steps (tolerances just above the residuals
# after 2 and 12 steps): step = (t12 - t2) / 10, fixed = (t2 - 2 step) /
# step, in steps, from the fastest and from the median of the rounds.
# Processor time (user + system) of this process, and the minor page faults
# of the 2-step call (median): fresh pages are most of what a call's memory
# costs, and whether the C library hands a call fresh memory or memory an
# earlier call freed depends on what ran before, so this says which case was
# measured.

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1 && nzchar(args[1])) args[1] else NULL
sizes <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(1024L, 2048L)
rounds <- if (length(args) >= 3) as.integer(args[3]) else 9L
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))

cell_size <- 10
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 1) dirname(script) else "bench", "smooth_terrain.R"))
vm_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

child <- Sys.getenv("PELMAROK_UNTILED_CHILD")
if (nzchar(child)) {
  job <- strsplit(child, ":")[[1]]
  n <- as.integer(job[1])
  field <- job[2] %in% c("field", "field_no_lee")
  options <- if (job[2] == "field_no_lee") list(separation = FALSE) else list()
  terrain <- smooth_terrain(n)
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  base <- vm_kb("VmRSS")
  t0 <- proc.time()
  # One solve of the whole domain, also where modal_flow() would tile the DEM
  # on this machine's memory.
  untiled <- if ("tile_size" %in% names(formals(modal_flow))) list(tile_size = Inf) else list()
  flow <- do.call(modal_flow, c(list(terrain, cell_size = cell_size, field = field), options,
                                untiled))
  d <- proc.time() - t0
  peak <- vm_kb("VmHWM")
  cat(d[["user.self"]], d[["sys.self"]], d[["elapsed"]], base, peak, flow$iterations,
      flow$n_modes, "\n")
  quit(save = "no")
}

whole_call <- function(n, what) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(script), shQuote(if (is.null(lib)) "" else lib)), stdout = TRUE,
                 env = paste0("PELMAROK_UNTILED_CHILD=", n, ":", what))
  v <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
  cells <- n * n
  data.frame(n = n, call = what, user_s = v[1], sys_s = v[2], sys_share = v[2] / (v[1] + v[2]),
             wall_s = v[3], peak_MB = v[5] / 1024, peak_B_per_cell = v[5] * 1024 / cells,
             rise_B_per_cell = (v[5] - v[4]) * 1024 / cells, iterations = v[6], modes = v[7],
             load = as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
}
rows <- list()
for (n in sizes) {
  for (what in c("field", "field_no_lee", "site")) {
    rows[[length(rows) + 1]] <- whole_call(n, what)
    print(rows[[length(rows)]], digits = 3, row.names = FALSE)
  }
}

# The fixed part.
n <- 512L
terrain <- smooth_terrain(n)
setup <- modal_setup(n_modes = 3)
values <- as.vector(t(terrain))
batch <- cbind(rep(seq_len(n) - 1, each = n), rep(seq_len(n) - 1, times = n), 10)
routine <- function(tolerance, targets) {
  .Call(pelmarok:::`_pelmarok_modal_native`, values, n, n, cell_size, setup$inverse_scale,
        as.vector(setup$modal_metric), as.vector(setup$preconditioner),
        setup$preconditioner_eigenvalues, setup$forcing, setup$boundary_weight, 3, 4, 10, 0.03,
        10, n / 2, n / 2, tolerance, 100L, NULL, targets)
}
residual_after <- function(steps) {
  message <- tryCatch({
    .Call(pelmarok:::`_pelmarok_modal_native`, values, n, n, cell_size, setup$inverse_scale,
          as.vector(setup$modal_metric), as.vector(setup$preconditioner),
          setup$preconditioner_eigenvalues, setup$forcing, setup$boundary_weight, 3, 4, 10,
          0.03, 10, n / 2, n / 2, 1e-300, as.integer(steps), NULL, NULL)
    ""
  }, error = function(e) conditionMessage(e))
  as.numeric(sub("Actual residual (\\S+) exceeds tolerance", "\\1", message))
}
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
minor_faults <- function() as.numeric(strsplit(readLines("/proc/self/stat"), " ")[[1]][10])
timed <- function(expr) {
  t0 <- cpu()
  force(expr)
  cpu() - t0
}
tolerance_2 <- residual_after(2) * (1 + 1e-9)
tolerance_12 <- residual_after(12) * (1 + 1e-9)
fixed <- list()
for (sampled in c("batch", "point")) {
  targets <- if (sampled == "batch") batch else NULL
  t2 <- t12 <- faults_2 <- numeric(0)
  for (round in seq_len(rounds)) {
    f0 <- minor_faults()
    t2 <- c(t2, timed(short <- routine(tolerance_2, targets)))
    faults_2 <- c(faults_2, minor_faults() - f0)
    t12 <- c(t12, timed(long <- routine(tolerance_12, targets)))
  }
  stopifnot(short$iterations == 2, long$iterations == 12)
  step_min <- (min(t12) - min(t2)) / 10
  step_med <- (median(t12) - median(t2)) / 10
  fixed[[sampled]] <- data.frame(
    sample = sampled, step_ms = 1e3 * step_min, call_2_ms = 1e3 * min(t2),
    fixed_steps = (min(t2) - 2 * step_min) / step_min, step_ms_median = 1e3 * step_med,
    fixed_steps_median = (median(t2) - 2 * step_med) / step_med, faults_2 = median(faults_2))
}
cat("\nWhole calls\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
cat("\nFixed part, 512^2, 3 modes\n")
print(do.call(rbind, fixed), digits = 3, row.names = FALSE)
cat(sprintf("\n%s, load %s\n", R.version.string, paste(readLines("/proc/loadavg"), collapse = "")))
