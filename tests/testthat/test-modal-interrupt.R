# A user interrupt during a long solve ends the call as an R interrupt. The
# solve runs in a child R process that is sent SIGINT.

test_that("an interrupt stops a running solve and reaches R as an interrupt", {
  skip_on_os("windows")
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pid_file <- file.path(dir, "pid")
  result_file <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  # a barely preconditioned solve on 512 x 512 cells takes thousands of
  # iterations, far longer than the wait below
  writeLines(c(
    "library(pelmarok)",
    "set.seed(1)",
    "terrain <- rnorm(512 * 512)",
    sprintf("writeLines(as.character(Sys.getpid()), '%s')", pid_file),
    "outcome <- tryCatch({",
    "  .Call(pelmarok:::`_pelmarok_modal_native`, terrain, 512L, 512L, 1, 0.01, 1, 1, 1e8, 1,",
    "        0, 1, 0, 1, 0.1, 10, 1, 1, 1e-12, 1000000L, NULL, NULL)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupted', error = function(e) conditionMessage(e))",
    sprintf("writeLines(outcome, '%s')", result_file)
  ), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          env = paste0("R_LIBS=", shQuote(libs)), wait = FALSE, stdout = FALSE, stderr = FALSE)

  wait_for <- function(path, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.05)
    file.exists(path)
  }
  expect_true(wait_for(pid_file, 60))
  Sys.sleep(0.2)
  while (length(pid <- readLines(pid_file)) == 0) Sys.sleep(0.05)
  Sys.sleep(1)  # well into the iteration
  tools::pskill(as.integer(pid), tools::SIGINT)
  finished <- wait_for(result_file, 60)
  if (!finished) tools::pskill(as.integer(pid), tools::SIGKILL)
  expect_true(finished)
  Sys.sleep(0.1)
  expect_identical(readLines(result_file), "interrupted")
})
