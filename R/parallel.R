# Independent calls (many sites, many winds) run through the future
# framework when it is installed, so the user picks sequential, multicore or
# cluster execution with future::plan() alone; the package starts no
# workers of its own. Every call is a pure function of its arguments, so the
# results do not depend on the plan. With `one_job_each`, every element of
# X is its own future, so a worker never holds more than one element (map
# tiles); otherwise future.apply groups elements to save overhead. With
# `in_process`, the calls run here whatever the plan: callers ask for it
# when the work is smaller than the cost of sending it to workers. A caller
# that runs its jobs in several rounds (the flow's tiles, level by level and
# band by band) passes one `progress` of job_progress() to all of them.
pelmarok_lapply <- function(X, FUN, ..., one_job_each = FALSE, in_process = FALSE,
                            progress = NULL) {
  if (is.null(progress)) progress <- job_progress(length(X), environment())
  run_one <- progress_runner(FUN, progress)
  if (!in_process && requireNamespace("future.apply", quietly = TRUE)) {
    # FUN and its arguments are all a job needs, and the package's own
    # functions are found in its namespace on the worker. Left to search
    # for globals, future would send each package function FUN calls as a
    # separate object, one round trip (about 40 ms) each per worker.
    # Nothing here draws random numbers; NULL skips future's RNG bookkeeping.
    future.apply::future_lapply(X, run_one, ..., future.seed = NULL,
                                future.globals = FALSE, future.packages = "pelmarok",
                                future.chunk.size = if (one_job_each) 1 else NULL)
  } else {
    lapply(X, run_one, ...)
  }
}

# FUN followed by one progress signal. It is made here rather than inside
# pelmarok_lapply() because a function travels to the workers with its
# enclosing environment: made there, it would carry all of X (every map
# tile or site window) to every worker.
progress_runner <- function(FUN, progress) {
  force(FUN)
  force(progress)
  function(x, ...) {
    value <- FUN(x, ...)
    progress()
    value
  }
}

# A progress signal for `n` jobs: progressr's when it is installed (shown
# inside progressr::with_progress()), else nothing. progressr finishes it
# when `envir`, the frame of the caller that runs the jobs, exits.
job_progress <- function(n, envir = parent.frame()) {
  if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = n, envir = envir)
  } else {
    function(...) invisible(NULL)
  }
}

# Progress of one computation that knows the share of its work done as it
# goes rather than a count of jobs (an iterative solve): `progress(share)`
# reports the share reached, from 0 to 1, in hundredths; a share below one
# already reported is not shown as going back.
share_progress <- function(envir = parent.frame()) {
  steps <- 100L
  signal <- job_progress(steps, envir)
  reported <- 0L
  function(share) {
    share <- if (is.na(share)) 0 else min(1, max(0, share))
    reached <- as.integer(floor(steps * share))
    if (reached > reported) {
      signal(amount = reached - reported)
      reported <<- reached
    }
    invisible(NULL)
  }
}
