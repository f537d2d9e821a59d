# Runs `call` (lines of R code) in a child R process with the package loaded,
# sends it SIGINT `delay` seconds after it starts, and returns what the call
# ended with: "finished", "interrupted" or an error message; NA when the
# child has not stopped `patience` seconds after the signal (it is killed).
interrupt_child <- function(call, delay, patience) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pid_file <- file.path(dir, "pid")
  result_file <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  writeLines(c(
    "library(pelmarok)",
    sprintf("writeLines(as.character(Sys.getpid()), '%s')", pid_file),
    "outcome <- tryCatch({",
    call,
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
  if (!wait_for(pid_file, 60)) return(NA_character_)
  while (length(pid <- readLines(pid_file)) == 0) Sys.sleep(0.05)
  Sys.sleep(delay)
  tools::pskill(as.integer(pid), tools::SIGINT)
  if (!wait_for(result_file, patience)) {
    tools::pskill(as.integer(pid), tools::SIGKILL)
    return(NA_character_)
  }
  Sys.sleep(0.1)
  readLines(result_file)
}
