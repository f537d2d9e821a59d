# Independent calls (many sites, many winds) run through the future
# framework when it is installed, so the user picks sequential, multicore or
# cluster execution with future::plan() alone; the package starts no
# workers of its own. Every call is a pure function of its arguments, so the
# results do not depend on the plan.
pelmarok_lapply <- function(X, FUN, ...) {
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(along = X)
  } else {
    function(...) invisible(NULL)
  }
  run_one <- function(x, ...) {
    value <- FUN(x, ...)
    progress()
    value
  }
  if (requireNamespace("future.apply", quietly = TRUE)) {
    # Nothing here draws random numbers; NULL skips future's RNG bookkeeping.
    future.apply::future_lapply(X, run_one, ..., future.seed = NULL)
  } else {
    lapply(X, run_one, ...)
  }
}
