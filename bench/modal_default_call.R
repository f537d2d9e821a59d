# A default modal_flow() call on a 1024 x 1024 grid of 10 m cells (smooth
# random terrain, the grid-derived modes, margin and surface layer of
# modal_flow()'s defaults), and the peak memory of that call.
#
#   Rscript bench/modal_default_call.R [library] [tolerance] [reps]
#
# tolerance: NA (default) uses modal_flow()'s own default; give 1e-8 to
# time the call as it was before the default changed. Prints wall and
# processor seconds (fastest of reps), iterations, modes, and the rise of
# the peak resident size of a fresh R process during one call (Linux).

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1 && nzchar(args[1])) args[1] else NULL
tolerance <- if (length(args) >= 2 && args[2] != "NA") as.numeric(args[2]) else NA
reps <- if (length(args) >= 3) as.integer(args[3]) else 3L
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))

file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(file) == 1) dirname(file) else "bench", "smooth_terrain.R"))
terrain <- smooth_terrain(1024)
call <- function() {
  if (is.na(tolerance)) modal_flow(terrain, cell_size = 10)
  else modal_flow(terrain, cell_size = 10, tolerance = tolerance)
}

if (identical(Sys.getenv("PELMAROK_PEAK_CHILD"), "1")) {
  vm_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line))
  }
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  base <- vm_kb("VmRSS")
  invisible(call())
  cat((vm_kb("VmHWM") - base) / 1024, "\n")
  quit(save = "no")
}

wall <- cpu <- Inf
for (i in seq_len(reps)) {
  t0 <- proc.time()
  flow <- call()
  d <- proc.time() - t0
  wall <- min(wall, d[["elapsed"]])
  cpu <- min(cpu, d[["user.self"]] + d[["sys.self"]])
}
peak <- if (file.exists("/proc/self/status")) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(file), shQuote(if (is.null(lib)) "" else lib), tolerance, 1),
                 stdout = TRUE, env = "PELMAROK_PEAK_CHILD=1")
  as.numeric(out[length(out)])
} else NA
cat(sprintf("wall %.2f s, processor %.2f s, %d iterations, %d modes, peak +%.0f MB, load %s\n",
            wall, cpu, flow$iterations, flow$n_modes, peak, readLines("/proc/loadavg")))
