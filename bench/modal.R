# Benchmark of the modal flow solver: K = 3 modes on 256^2, 512^2 and 1024^2
# grids of smooth random terrain.
#
#   Rscript bench/modal.R            # all three sizes (about 5 minutes)
#   Rscript bench/modal.R 256 512    # chosen sizes
#
# Needs the package installed (R CMD INSTALL .), the bench package, and a
# C++ compiler for the timing harness (bench/modal_harness.cpp), which links
# against the installed library and calls its solver object directly.
#
# Reported per grid:
#   apply, precondition   one operator / preconditioner application (harness,
#                         fastest of several runs, no construction)
#   cg_iter               one conjugate-gradient step (harness: difference of
#                         a 12-step and a 2-step run, divided by 10)
#   cg_iter_call          the same through the registered routine: difference
#                         of two solves capped at 4 and 44 steps, divided by 40
#                         (noisier: each solve also builds its solver)
#   floor                 one forward and one backward FFT of K fields plus
#                         17 streams of K*N doubles at the measured bandwidth
#                         (apply reads p and writes q, precondition reads r and
#                         writes z, then p.q reads 2, the x and r update reads
#                         4 and writes 2, r.z reads 2, the p update reads 2 and
#                         writes 1)
#   iterations, solve     steps and wall time of a solve to tolerance 1e-8
#   peak_mb               growth of the peak resident memory of a fresh R
#                         process during that solve (Linux only);
#                         expected_mb is what the solver's arrays and the
#                         solve's five vectors take (5 K N + 5 N + 2 S
#                         doubles, S the half-spectrum count, plus the
#                         operator's few rows)
#   base_r_iter           one step of the same CG written in vectorised base R
#                         (shifted matrices, R's fft), and its ratio to cg_iter

suppressPackageStartupMessages({
  library(pelmarok)
  library(bench)
})
sizes <- as.integer(commandArgs(trailingOnly = TRUE))
if (length(sizes) == 0) sizes <- c(256L, 512L, 1024L)

script_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(normalizePath(file)) else "bench"
})

# ---- harness -------------------------------------------------------------
library_file <- file.path(system.file("libs", package = "pelmarok"),
                          paste0("pelmarok", .Platform$dynlib.ext))
pocketfft_dir <- Sys.getenv("POCKETFFT_INCLUDE", "/usr/include/gemmi/third_party")
Sys.setenv(PKG_CPPFLAGS = paste0("-I", file.path(script_dir, "..", "src"), " -I", pocketfft_dir,
                                 " -DPOCKETFFT_NO_MULTITHREADING"),
           PKG_CXXFLAGS = "-ffp-contract=off", PKG_LIBS = library_file)
Rcpp::sourceCpp(file.path(script_dir, "modal_harness.cpp"), showOutput = FALSE)

# ---- inputs --------------------------------------------------------------
cell_size <- 10
setup <- modal_setup(n_modes = 3)
K <- length(setup$inverse_scale)

source(file.path(script_dir, "smooth_terrain.R"))

modal_call <- function(terrain, n, tolerance, max_iterations) {
  .Call(pelmarok:::`_pelmarok_modal_native`, as.vector(t(terrain)), n, n, cell_size,
        setup$inverse_scale, as.vector(setup$modal_metric), as.vector(setup$preconditioner),
        setup$preconditioner_eigenvalues, setup$forcing, setup$boundary_weight,
        3, 4, 10, 0.03, 10, n / 2, n / 2, tolerance, as.integer(max_iterations), NULL, NULL)
}

# ---- base R ----------------------------------------------------------------
# One CG step as a user would write it in vectorised R: fields as lists of
# matrices (row 1 south), periodic differences by shifted copies, the
# preconditioner with R's own two-dimensional fft.
base_r_solver <- function(terrain, setup, h) {
  n_r <- nrow(terrain); n_c <- ncol(terrain)
  east <- c(2:n_c, 1); west <- c(n_c, 1:(n_c - 1))
  north <- c(2:n_r, 1); south <- c(n_r, 1:(n_r - 1))
  dc <- function(m) (m[, east] - m[, west]) / (2 * h)
  dr <- function(m) (m[north, ] - m[south, ]) / (2 * h)
  sc <- dc(terrain); sr <- dr(terrain)
  g <- sqrt(1 + sc^2 + sr^2); nc <- sc / g; nr <- sr / g
  lambda <- setup$inverse_scale; M <- setup$modal_metric; beta <- setup$boundary_weight
  K <- length(lambda)
  P <- setup$preconditioner
  a2 <- (sin(2 * pi * (0:(n_r - 1)) / n_r) / h)^2
  b2 <- (sin(2 * pi * (0:(n_c - 1)) / n_c) / h)^2
  denominators <- lapply(setup$preconditioner_eigenvalues, function(e) outer(a2, b2, "+") + e)
  combine <- function(fields, weights) Reduce(`+`, Map(`*`, fields, weights))
  apply_op <- function(x) {
    U <- lapply(1:K, function(j) combine(x, M[, j]))
    V <- lapply(1:K, function(j) combine(x, M[, j] * lambda))
    S <- Reduce(`+`, x); L <- combine(x, lambda)
    b <- -(nc * dc(S) + nr * dr(S) + g * L)
    D <- dc(b * nc) + dr(b * nr)
    lapply(1:K, function(j) {
      Gc <- dc(U[[j]]) + sc * V[[j]]; Gr <- dr(U[[j]]) + sr * V[[j]]
      lambda[j] * (sc * Gc + sr * Gr + V[[j]]) - (dc(Gc) + dr(Gr)) + beta * (D - lambda[j] * g * b)
    })
  }
  precondition <- function(r) {
    mixed <- lapply(1:K, function(m) combine(r, P[m, ]))
    filtered <- lapply(1:K, function(m) {
      Re(fft(fft(mixed[[m]]) / denominators[[m]], inverse = TRUE)) / (n_r * n_c)
    })
    lapply(1:K, function(k) combine(filtered, P[, k]))
  }
  dot <- function(a, b) sum(unlist(a) * unlist(b))
  axpy <- function(a, x, y) Map(function(u, v) a * u + v, x, y)
  step <- function(state) {
    q <- apply_op(state$p)
    alpha <- state$rz / dot(state$p, q)
    state$x <- axpy(alpha, state$p, state$x)
    state$r <- axpy(-alpha, q, state$r)
    z <- precondition(state$r)
    rz <- dot(state$r, z)
    state$p <- axpy(rz / state$rz, state$p, z)
    state$rz <- rz
    state
  }
  start <- function(rhs) {
    z <- precondition(rhs)
    list(x = lapply(rhs, function(m) m * 0), r = rhs, p = z, rz = dot(rhs, z))
  }
  list(start = start, step = step)
}

# ---- measurements ----------------------------------------------------------
# Peak memory of one solve, in a fresh R process: this one has already
# touched memory of the same sizes, which the allocator keeps and reuses.
# The child reads the terrain, resets its peak resident size just before the
# solve and reports how far it rose above the resident size of that moment.
peak_growth_mb <- function(terrain) {
  n <- nrow(terrain)
  child <- tempfile(fileext = ".R")
  terrain_file <- tempfile(fileext = ".rds")
  saveRDS(terrain, terrain_file, compress = FALSE)
  on.exit(unlink(c(child, terrain_file)))
  writeLines(c(
    "suppressPackageStartupMessages(library(pelmarok))",
    paste("cell_size <-", cell_size),
    paste("setup <- modal_setup(n_modes =", K, ")"),
    paste("modal_call <-", paste(deparse(modal_call), collapse = "\n")),
    "vm_kb <- function(field) {",
    "  line <- grep(paste0('^', field, ':'), readLines('/proc/self/status'), value = TRUE)",
    "  as.numeric(gsub('[^0-9]', '', line))",
    "}",
    sprintf("terrain <- readRDS('%s')", terrain_file),
    "invisible(gc())",
    "writeLines('5', '/proc/self/clear_refs')",
    "base <- vm_kb('VmRSS')",
    sprintf("out <- modal_call(terrain, %dL, 1e-8, 10000)", n),
    "cat((vm_kb('VmHWM') - base) / 1024, '\\n')"
  ), child)
  out <- tryCatch(system2(file.path(R.home("bin"), "Rscript"), shQuote(child), stdout = TRUE,
                          stderr = FALSE), error = function(e) NA_character_)
  suppressWarnings(as.numeric(out[length(out)]))
}

bandwidth <- harness_bandwidth(2^25, 5)  # 256 MB arrays, well beyond the caches
stream_rate <- min(bandwidth[["copy"]], bandwidth[["triad"]])
cat(sprintf("Streaming bandwidth: copy %.1f GB/s, scaled add %.1f GB/s; floor uses %.1f GB/s\n\n",
            bandwidth[["copy"]] / 1e9, bandwidth[["triad"]] / 1e9, stream_rate / 1e9))

results <- list()
for (n in sizes) {
  terrain <- smooth_terrain(n)
  N <- n * n
  S <- K * n * (n %/% 2 + 1)
  reps <- if (n >= 1024) 5 else 10
  times <- harness_solver_times(as.vector(t(terrain)), n, n, cell_size, setup, reps)
  fft <- harness_fft_round_trip(K, n, n, reps)
  floor <- fft + 17 * K * N * 8 / stream_rate

  capped <- function(steps) {
    bench::mark(tryCatch(modal_call(terrain, n, 1e-300, steps), error = function(e) NULL),
                iterations = 3, check = FALSE, memory = FALSE, filter_gc = FALSE)$min
  }
  cg_call <- as.numeric(capped(44) - capped(4)) / 40

  solve_time <- system.time(out <- modal_call(terrain, n, 1e-8, 10000))[["elapsed"]]
  peak <- peak_growth_mb(terrain)
  expected_mb <- (5 * K * N + 5 * N + 2 * S + (4 * K + 5) * 7 * n) * 8 / 2^20

  base_r <- base_r_solver(terrain, setup, cell_size)
  rhs <- lapply(1:K, function(m) matrix(sin(seq_len(N) / 1000), n))
  state <- base_r$start(rhs)
  base_r_iter <- as.numeric(bench::mark(base_r$step(state), iterations = if (n >= 1024) 1 else 3,
                                        check = FALSE, memory = FALSE, filter_gc = FALSE)$min)

  row <- data.frame(n = n, apply_ms = 1e3 * times[["apply"]],
                    precondition_ms = 1e3 * times[["precondition"]],
                    cg_iter_ms = 1e3 * times[["cg_iteration"]], cg_iter_call_ms = 1e3 * cg_call,
                    fft_ms = 1e3 * fft, floor_ms = 1e3 * floor,
                    iter_over_floor = times[["cg_iteration"]] / floor,
                    construction_ms = 1e3 * times[["construction"]],
                    iterations = out$iterations, solve_s = solve_time,
                    peak_mb = peak, expected_mb = expected_mb,
                    base_r_iter_ms = 1e3 * base_r_iter,
                    base_r_ratio = base_r_iter / times[["cg_iteration"]])
  results[[length(results) + 1]] <- row
  print(row, digits = 3, row.names = FALSE)
}
cat("\n")
print(do.call(rbind, results), digits = 3, row.names = FALSE)
cat(sprintf("\n%s, %s, pelmarok %s, %s\n", R.version.string, utils::sessionInfo()$running,
            utils::packageVersion("pelmarok"),
            trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1]))))
