# The exported operator, called from C as an outside caller would: every
# array on the heap at exactly the length of its contract. The caller
# (exact-arrays/modal_apply_caller.c) runs both builds of the kernels on
# each case; their results must be the bits of the package's own path, and
# under valgrind no access may fall outside an array or read a value never
# written.

# The package's shared library as installed.
installed_library <- function() {
  file <- paste0("pelmarok", .Platform$dynlib.ext)
  found <- system.file("libs", file, package = "pelmarok")
  if (!nzchar(found)) found <- system.file("libs", .Platform$r_arch, file, package = "pelmarok")
  found
}

# Compiles the caller with R's C compiler, linked to R's shared library so
# that the package's library can be loaded into it; skips where that
# cannot be done.
build_caller <- function() {
  skip_on_cran()
  skip_on_os("windows")
  library_file <- installed_library()
  if (!nzchar(library_file)) skip("the package's library file was not found")
  r_lib <- R.home("lib")
  if (!file.exists(file.path(r_lib, paste0("libR", .Platform$dynlib.ext)))) {
    skip("R is not built as a shared library")
  }
  r_cmd <- file.path(R.home("bin"), "R")
  cc <- suppressWarnings(system2(r_cmd, c("CMD", "config", "CC"), stdout = TRUE, stderr = FALSE))
  if (length(cc) != 1 || !nzchar(Sys.which(strsplit(cc, " ")[[1]][1]))) {
    skip("no C compiler")
  }
  source_file <- test_path("exact-arrays", "modal_apply_caller.c")
  program <- tempfile("modal_apply_caller")
  command <- paste(cc, "-O1 -g -o", shQuote(program), shQuote(source_file),
                   paste0("-L", shQuote(r_lib)), paste0("-Wl,-rpath,", shQuote(r_lib)),
                   "-lR -ldl")
  if (suppressWarnings(system(command, ignore.stdout = TRUE, ignore.stderr = TRUE)) != 0) {
    skip("the C caller could not be compiled")
  }
  list(program = program, library = library_file)
}

# One case: a rough terrain, a random non-symmetric metric and x, in the
# argument list of the routine's test mode.
exact_case <- function(K, n_rows, n_cols, seed) {
  set.seed(seed)
  N <- n_rows * n_cols
  list(terrain = round(runif(N, 0, 30), 2), n_rows = as.integer(n_rows),
       n_cols = as.integer(n_cols), cell_size = 7.5, inverse_scale = runif(K, 0.05, 2),
       modal_metric = runif(K * K, -0.5, 1.5), preconditioner = as.vector(diag(K)),
       preconditioner_eigenvalues = rep(1, K), forcing = rep(1, K),
       boundary_weight = 0.6, x = rnorm(K * N))
}

write_cases <- function(cases, file) {
  values <- unlist(lapply(cases, function(p) {
    K <- length(p$inverse_scale)
    f <- if (p$n_rows * p$n_cols > 0) terrain_fields(p) else list()
    by_row <- function(m) if (is.null(m)) numeric(0) else as.vector(t(m))
    c(K, p$n_rows, p$n_cols, p$cell_size, p$boundary_weight, p$modal_metric,
      p$inverse_scale, by_row(f$sc), by_row(f$sr), by_row(f$nc), by_row(f$nr), by_row(f$g),
      p$x)
  }))
  writeBin(c(length(cases), values), file)
}

# y of each case from modal_apply and from modal_apply_baseline.
read_results <- function(cases, file) {
  lengths <- vapply(cases, function(p) length(p$x), numeric(1))
  values <- readBin(file, "double", n = 2 * sum(lengths) + 1)
  expect_length(values, 2 * sum(lengths))
  ends <- cumsum(rep(lengths, each = 2))
  pieces <- Map(function(from, to) values[seq_len(to - from) + from], c(0, head(ends, -1)), ends)
  list(processor = pieces[c(TRUE, FALSE)], baseline = pieces[c(FALSE, TRUE)])
}

test_that("the exported operator keeps to exactly sized arrays and gives the package's bits", {
  caller <- build_caller()
  # K, rows, columns: one or two rows or columns, rows of the rolling
  # window and past it (8 and more), rows longer than a mixing chunk of 64
  # and than 1024 cells, no cells at all, and no modes.
  shapes <- rbind(c(1, 1, 1), c(2, 1, 3), c(3, 2, 3), c(2, 3, 2), c(9, 3, 5), c(4, 1, 40),
                  c(3, 40, 1), c(2, 2, 70), c(1, 2, 2), c(2, 9, 2), c(1, 8, 1), c(3, 11, 6),
                  c(2, 3, 130), c(1, 2, 1031), c(2, 0, 5), c(2, 4, 0), c(1, 0, 0),
                  c(0, 3, 4), c(0, 1, 1), c(0, 0, 0))
  cases <- lapply(seq_len(nrow(shapes)), function(i) {
    exact_case(shapes[i, 1], shapes[i, 2], shapes[i, 3], seed = i)
  })
  input <- tempfile(fileext = ".bin")
  write_cases(cases, input)

  run <- function(wrapper = character(0)) {
    output <- tempfile(fileext = ".bin")
    messages <- tempfile(fileext = ".txt")
    command <- c(wrapper, caller$program, caller$library, input, output)
    status <- system2(command[1], shQuote(command[-1]), stdout = messages, stderr = messages)
    list(status = status, messages = readLines(messages), output = output)
  }

  direct <- run()
  expect_identical(direct$status, 0L, info = paste(direct$messages, collapse = "\n"))
  results <- read_results(cases, direct$output)
  for (i in seq_along(cases)) {
    p <- cases[[i]]
    K <- length(p$inverse_scale)
    shape <- paste(shapes[i, ], collapse = " x ")
    expected <- if (K > 0 && p$n_rows * p$n_cols > 0) reference_apply(p, p$x) else numeric(0)
    expect_identical(results$processor[[i]], expected, info = shape)
    expect_identical(results$baseline[[i]], expected, info = shape)
    # The routine's own test mode takes grids of at least 3 x 3 and a mode.
    if (K > 0 && p$n_rows >= 3 && p$n_cols >= 3) {
      problem <- p[setdiff(names(p), "x")]
      expect_identical(modal_test_mode(problem, p$x)$apply, expected, info = shape)
    }
  }

  # valgrind cannot run a process that carries AddressSanitizer's runtime.
  if (!nzchar(Sys.which("valgrind"))) skip("valgrind is not installed")
  if (grepl("asan", Sys.getenv("LD_PRELOAD"))) skip("running under AddressSanitizer")
  checked <- run(c("valgrind", "--quiet", "--error-exitcode=3"))
  expect_identical(checked$status, 0L, info = paste(checked$messages, collapse = "\n"))
  expect_identical(read_results(cases, checked$output), results)
})
