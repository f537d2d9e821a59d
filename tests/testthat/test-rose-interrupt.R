# A rose for many directions returns to R between chunks of directions, so
# an interrupt stops it promptly. The rose runs in a child R process that is
# sent SIGINT; one pass over all its directions would take half a minute.

test_that("an interrupt stops a rose for many directions promptly", {
  skip_on_os("windows")
  dir <- tempfile("rose-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pid_file <- file.path(dir, "pid")
  result_file <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  writeLines(c(
    "library(pelmarok)",
    "z0 <- matrix(0.03, 2000, 2000)",
    sprintf("writeLines(as.character(Sys.getpid()), '%s')", pid_file),
    "outcome <- tryCatch({",
    "  exposure_rose(z0, c(1000, 1000), n_dir = 100000, max_fetch = 4000, dx = 1)",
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
  while (length(pid <- readLines(pid_file)) == 0) Sys.sleep(0.05)
  Sys.sleep(1.5)  # well into the directions
  tools::pskill(as.integer(pid), tools::SIGINT)
  # one pass would take about 30 s more; a chunk lasts a tenth of a second
  stopped <- wait_for(result_file, 5)
  if (!stopped) tools::pskill(as.integer(pid), tools::SIGKILL)
  expect_true(stopped)
  Sys.sleep(0.1)
  expect_identical(readLines(result_file), "interrupted")
})
