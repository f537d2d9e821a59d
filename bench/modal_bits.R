# Captures the modal routine's results over a set of grids and mode counts,
# or compares them with an earlier capture: the check that a change to the
# native code kept every result to the bit, on the processor's kernels and
# on the baseline build.
#
#   Rscript bench/modal_bits.R save    FILE [library]   # before the change
#   Rscript bench/modal_bits.R compare FILE [library]   # after it
#
# Each case runs a full solve (whole-grid sample, targets), the test mode
# (one operator and one preconditioner application on a random vector), and
# a solve stopped after three steps (its failure message carries the
# residual to 15 digits).
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 2, args[1] %in% c("save", "compare"))
lib <- if (length(args) >= 3) args[3] else NULL
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))

library_file <- system.file("libs", paste0("pelmarok", .Platform$dynlib.ext), package = "pelmarok",
                            lib.loc = lib)
copy <- file.path(tempfile("kernels"), paste0("pelmarok_baseline", .Platform$dynlib.ext))
dir.create(dirname(copy))
invisible(file.copy(library_file, copy))
baseline <- getNativeSymbolInfo("pelmarok_modal_native_baseline", dyn.load(copy))
routines <- list(processor = pelmarok:::`_pelmarok_modal_native`, baseline = baseline)

# rows, columns, modes: odd and even sides, fewer rows than a vector of
# lanes, sizes of the FFT-friendly kind the R layer pads to, one to nine
# modes.
cases <- list(c(2, 3, 1), c(3, 3, 1), c(5, 7, 2), c(3, 64, 4), c(8, 9, 3), c(13, 17, 5),
              c(64, 48, 9), c(101, 37, 3), c(9, 130, 9), c(30, 45, 7), c(96, 100, 8),
              c(160, 128, 6), c(250, 243, 9), c(27, 320, 2))
run <- function(routine, case) {
  n_rows <- case[1]; n_cols <- case[2]; K <- case[3]
  setup <- modal_setup(n_modes = K)
  terrain <- as.vector(t(outer(seq_len(n_rows), seq_len(n_cols),
                               function(r, c) 20 * sin(r / 3) * cos(c / 4) + 3 * sin(r * c / 7))))
  call <- function(tolerance = 1e-8, max_iterations = 500L, test_vector = NULL, targets = NULL) {
    tryCatch(.Call(routine, terrain, as.integer(n_rows), as.integer(n_cols), 7.5,
                   setup$inverse_scale, as.vector(setup$modal_metric),
                   as.vector(setup$preconditioner), setup$preconditioner_eigenvalues,
                   setup$forcing * (1 + 0.1 * seq_len(K)), if (K %% 2 == 1) 0.5 else 0,
                   3, -4, 10, 0.03, 10, (n_rows - 1) / 2.3, (n_cols - 1) / 1.7, tolerance,
                   as.integer(max_iterations), test_vector, targets),
             error = function(e) conditionMessage(e))
  }
  set.seed(K + n_rows)
  targets <- cbind(c(n_rows - 1, 0, runif(5, 0, n_rows - 1)),
                   c(n_cols - 1, 0, runif(5, 0, n_cols - 1)), c(5, 3, runif(5, 1, 40)))
  list(solve = call(), targets = call(targets = targets),
       test = call(test_vector = rnorm(K * n_rows * n_cols)),
       stopped = call(tolerance = 1e-300, max_iterations = 3L))
}
results <- lapply(routines, function(routine) lapply(cases, function(case) run(routine, case)))
stopifnot(identical(results$processor, results$baseline))
if (args[1] == "save") {
  saveRDS(results$processor, args[2])
  cat(sprintf("saved %d cases to %s\n", length(cases), args[2]))
} else {
  before <- readRDS(args[2])
  same <- vapply(seq_along(cases), function(i) identical(before[[i]], results$processor[[i]]), NA)
  for (i in which(!same)) cat(sprintf("case %s differs\n", paste(cases[[i]], collapse = " x ")))
  cat(sprintf("%d of %d cases identical to the bit on both builds\n", sum(same), length(cases)))
  if (!all(same)) quit(status = 1)
}
