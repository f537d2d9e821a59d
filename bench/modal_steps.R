# A conjugate-gradient step of the modal solver against the floor of this
# machine, and the fixed part of a call in steps, at K = 3 and K = 9 modes
# on 512^2 and 1024^2 grids; everything through the registered routine, so
# the same script times any build of the package.
#
#   Rscript bench/modal_steps.R [library] [rounds]
#
# library: where the pelmarok to time is installed (default: R's library
# path). rounds: how many times every measurement is repeated (default 3);
# the figures use the fastest. Times are processor time of this R process
# (user + system), not wall time: the machine is shared, and processor time
# leaves out the waits for a core that other work causes, though not its
# effect on caches and memory bandwidth.
#
# Per case:
#   step_ms    (solve capped at 12 steps - solve capped at 2 steps) / 10,
#              both failing their residual check (tolerance 1e-300), so
#              construction, right-hand side and final check cancel
#   floor_ms   one forward and one backward FFT of K fields (pocketfft, the
#              AVX2 build where the processor has it, else the baseline
#              build) + 17 streams of K*N doubles at the measured bandwidth:
#              the operator reads p and writes q, the preconditioner reads r
#              and writes z, p.q reads 2, the x and r update reads 4 and
#              writes 2, r.z reads 2, the p update reads 2 and writes 1
#   fixed      (time of a successful call - its steps x step_ms) / step_ms,
#              for a call whose tolerance is the residual after 2 steps:
#              conversion, construction, right-hand side, final residual,
#              the whole-grid sample and the result, in steps
#   numpy_ms   the same step in NumPy/SciPy (bench/modal_numpy.py, one
#              thread), where python3 has them; numpy_over_step is its
#              ratio to step_ms
#   load       the 1-minute load average before the case

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1 && nzchar(args[1])) args[1] else NULL
rounds <- if (length(args) >= 2) as.integer(args[2]) else 3L
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))
script_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(normalizePath(file)) else "bench"
})
pocketfft_dir <- Sys.getenv("POCKETFFT_INCLUDE", "/usr/include/gemmi/third_party")
Sys.setenv(PKG_CPPFLAGS = paste0("-I", pocketfft_dir, " -DPOCKETFFT_NO_MULTITHREADING"),
           PKG_CXXFLAGS = "-ffp-contract=off")
Rcpp::sourceCpp(file.path(script_dir, "modal_floor.cpp"), showOutput = FALSE)

cell_size <- 10
source(file.path(script_dir, "smooth_terrain.R"))
modal_call <- function(terrain, setup, tolerance, max_iterations) {
  n <- nrow(terrain)
  .Call(pelmarok:::`_pelmarok_modal_native`, as.vector(t(terrain)), n, n, cell_size,
        setup$inverse_scale, as.vector(setup$modal_metric), as.vector(setup$preconditioner),
        setup$preconditioner_eigenvalues, setup$forcing, setup$boundary_weight,
        3, 4, 10, 0.03, 10, n / 2, n / 2, tolerance, as.integer(max_iterations), NULL, NULL)
}
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
elapsed <- function(expr) {
  t0 <- cpu()
  force(expr)
  cpu() - t0
}
capped <- function(terrain, setup, steps) {
  elapsed(tryCatch(modal_call(terrain, setup, 1e-300, steps), error = function(e) NULL))
}
residual_after <- function(terrain, setup, steps) {
  message <- tryCatch({modal_call(terrain, setup, 1e-300, steps); ""},
                      error = function(e) conditionMessage(e))
  as.numeric(sub("Actual residual (\\S+) exceeds tolerance", "\\1", message))
}
# One step of the same iteration in NumPy/SciPy, NA where python3 lacks them.
numpy_step <- function(terrain, setup, reps) {
  # Debian's python3-numpy and python3-scipy serve /usr/bin/python3, which
  # another python3 earlier on the path may hide.
  python <- if (file.exists("/usr/bin/python3")) "/usr/bin/python3" else Sys.which("python3")
  if (!nzchar(python) || system2(python, c("-c", shQuote("import numpy, scipy")),
                                 stdout = FALSE, stderr = FALSE) != 0) return(NA_real_)
  dir <- tempfile("numpy")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  put <- function(x, name) writeBin(as.double(x), file.path(dir, name), endian = "little")
  writeLines(paste(length(setup$inverse_scale), nrow(terrain), cell_size, setup$boundary_weight),
             file.path(dir, "sizes.txt"))
  put(t(terrain), "terrain.bin")
  put(setup$inverse_scale, "inverse_scale.bin")
  put(setup$modal_metric, "metric.bin")
  put(setup$preconditioner, "preconditioner.bin")
  put(setup$preconditioner_eigenvalues, "eigenvalues.bin")
  out <- system2(python, c(shQuote(file.path(script_dir, "modal_numpy.py")), shQuote(dir), reps),
                 stdout = TRUE)
  as.numeric(out[length(out)])
}
load_average <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])

bandwidth <- floor_bandwidth(2^25, 5)
stream_rate <- min(bandwidth[["copy"]], bandwidth[["triad"]])
cat(sprintf("Bandwidth: copy %.1f GB/s, scaled add %.1f GB/s\n", bandwidth[["copy"]] / 1e9,
            bandwidth[["triad"]] / 1e9))

cases <- expand.grid(K = c(3L, 9L), n = c(512L, 1024L))
terrains <- list(`512` = smooth_terrain(512), `1024` = smooth_terrain(1024))
setups <- list(`3` = modal_setup(n_modes = 3), `9` = modal_setup(n_modes = 9))
rows <- list()
for (i in seq_len(nrow(cases))) {
  K <- cases$K[i]; n <- cases$n[i]; N <- n * n
  terrain <- terrains[[as.character(n)]]
  setup <- setups[[as.character(K)]]
  load <- load_average()
  tolerance <- residual_after(terrain, setup, 2)
  fft <- floor_fft_round_trip(K, n, n, rounds)
  fft_used <- if (is.na(fft[["avx2"]])) fft[["baseline"]] else fft[["avx2"]]
  floor <- fft_used + 17 * K * N * 8 / stream_rate
  long <- short <- call_time <- Inf
  for (round in seq_len(rounds)) {
    long <- min(long, capped(terrain, setup, 12))
    short <- min(short, capped(terrain, setup, 2))
    call_time <- min(call_time, elapsed(out <- modal_call(terrain, setup, tolerance, 2)))
  }
  step <- (long - short) / 10
  numpy <- numpy_step(terrain, setup, rounds)
  fixed <- (call_time - out$iterations * step) / step
  rows[[i]] <- data.frame(
    K = K, n = n, load = load, fft_baseline_ms = 1e3 * fft[["baseline"]],
    fft_avx2_ms = 1e3 * fft[["avx2"]], floor_ms = 1e3 * floor, step_ms = 1e3 * step,
    step_over_floor = step / floor, call_ms = 1e3 * call_time, call_steps = out$iterations,
    fixed_steps = fixed, numpy_ms = 1e3 * numpy, numpy_over_step = numpy / step)
  print(rows[[i]], digits = 3, row.names = FALSE)
}
cat("\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
cat(sprintf("\n%s, %s, %s\n", R.version.string,
            trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
            paste(readLines("/proc/loadavg"), collapse = "")))
