# Where one untiled modal_flow() call spends its processor time, system
# time and fresh memory, stage by stage.
#
#   Rscript bench/modal_untiled_stages.R [library] [n] [call]
#
# library: where the pelmarok to measure is installed (default: R's library
# path). n: DEM side (default 2048). call: "field" (defaults, lee shelter
# on), "field_no_lee" (separation = FALSE) or "site" (default "field"), as
# in bench/modal_untiled.R, on the same smooth random DEM of 10 m cells with
# tile_size = Inf. Run it in a fresh process per call.
#
# The pipeline's internal functions are wrapped in this process so that each
# call of them records user and system seconds (proc.time()), minor faults
# (/proc/self/stat: each is a fresh page) and resident size before and after
# and the peak so far (VmRSS, VmHWM). Nested stages are indented under their
# caller; a caller's figures include its callees'. Set STAGES to a
# comma-separated list of function names to trace others.

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1 && nzchar(args[1])) args[1] else NULL
n <- if (length(args) >= 2) as.integer(args[2]) else 2048L
what <- if (length(args) >= 3) args[3] else "field"
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 1) dirname(script) else "bench", "smooth_terrain.R"))

vm_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
minor_faults <- function() as.numeric(strsplit(readLines("/proc/self/stat"), " ")[[1]][10])

trace <- new.env()
trace$rows <- list()
trace$depth <- 0
traced <- function(name, f) {
  force(name)
  force(f)
  function(...) {
    trace$depth <- trace$depth + 1
    on.exit(trace$depth <- trace$depth - 1)
    t0 <- proc.time()
    f0 <- minor_faults()
    rss0 <- vm_mb("VmRSS")
    out <- f(...)
    d <- proc.time() - t0
    trace$rows[[length(trace$rows) + 1]] <- data.frame(
      stage = paste0(strrep(". ", trace$depth - 1), name), user_s = d[["user.self"]],
      sys_s = d[["sys.self"]], faults = minor_faults() - f0, rss_before_MB = rss0,
      rss_after_MB = vm_mb("VmRSS"), peak_MB = vm_mb("VmHWM"))
    out
  }
}
stages <- Sys.getenv("STAGES", paste(
  "flow_arguments", "terrain_domain", "flow_request", "lee_request", "domain_targets",
  "modal_call", "release_memory", "surface_layer_spectrum", "domain_field_rows",
  "surface_layer_gain", "amplify_disturbance", "lee_combine", "sampled_to_world", "wind_field",
  "surface_residual", sep = ","))
ns <- asNamespace("pelmarok")
for (name in strsplit(stages, ",")[[1]]) {
  if (!exists(name, ns, inherits = FALSE)) next
  unlockBinding(name, ns)
  assign(name, traced(name, get(name, ns)), ns)
  lockBinding(name, ns)
}

terrain <- smooth_terrain(n)
invisible(gc())
writeLines("5", "/proc/self/clear_refs")
base <- vm_mb("VmRSS")
t0 <- proc.time()
f0 <- minor_faults()
options <- if (what == "field_no_lee") list(separation = FALSE) else list()
flow <- do.call(modal_flow, c(list(terrain, cell_size = 10, field = what != "site",
                                   tile_size = Inf), options))
d <- proc.time() - t0
options(width = 200)
print(do.call(rbind, trace$rows), digits = 3, row.names = FALSE)
cat(sprintf(paste0("\n%s, %d^2: user %.1f s, system %.1f s (%.1f %%), %d minor faults; ",
                   "resident before %.0f MB, peak %.0f MB = %.0f B per DEM cell\n"),
            what, n, d[["user.self"]], d[["sys.self"]],
            100 * d[["sys.self"]] / (d[["user.self"]] + d[["sys.self"]]), minor_faults() - f0,
            base, vm_mb("VmHWM"), vm_mb("VmHWM") * 2^20 / n^2))
cat(sprintf("load %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
