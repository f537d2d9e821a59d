# How the package refuses. Every refusal is a classed condition raised with
# cli::cli_abort(): a first line that names the argument and says what is
# wrong, and an "i" bullet that says what to do. The classes let callers and
# tests tell our refusals from R's own errors:
#   pelmarok_error            every refusal of this package
#   pelmarok_error_argument   an argument the R layer checked (fields `arg`,
#                             `problem` and `advice`)
#   pelmarok_error_routine    a native routine refused (field `routine_message`,
#                             the routine's own sentence, which the message keeps)
#
# Text handed to these functions is never read as cli markup: it is inserted
# through a glue variable, so braces in numbers or user data print as they are.

# `hint` says what to do about it; every refusal that has a remedy gives one.
stop_arg <- function(arg, what, hint = NULL, class = NULL) {
  pelmarok_abort(what, hint = hint, arg = arg, class = c(class, "pelmarok_error_argument"),
                 name_first = TRUE, problem = what, advice = hint)
}

# Evaluates `expr`, a call of another package function on the caller's
# behalf, so that its refusals of argument `from` blame the caller's own
# argument `to` (wind_basis() hands its `sites` to modal_flow() as `targets`).
blaming <- function(from, to, expr) {
  withCallingHandlers(expr, pelmarok_error_argument = function(e) {
    if (identical(e$arg, from)) stop_arg(to, e$problem, e$advice, class = setdiff(
      class(e), c("pelmarok_error_argument", "pelmarok_error", "rlang_error", "error", "condition")))
  })
}

# A refusal: `what` and `hint` are plain text, `arg` the argument to blame
# (kept in the condition; with `name_first` it also starts the message).
pelmarok_abort <- function(what, hint = NULL, arg = NULL, class = NULL, name_first = FALSE, ...) {
  bullets <- c(if (name_first) "{.arg {arg}} {what}" else "{what}",
               if (!is.null(hint)) c(i = "{hint}"))
  cli::cli_abort(bullets, class = c(class, "pelmarok_error"), arg = arg, ...,
                 call = user_frame(), .envir = environment())
}

# The frame of the outermost package function the user called (an exported
# function or an S3 method), so messages start "Error in `exposure_rose()`"
# rather than naming an internal helper. NULL when there is none (a helper
# called from a worker process, or from a test through `:::`).
user_frame <- function() {
  ns <- environment(user_frame)
  user_facing <- c(getNamespaceExports(ns), getNamespaceInfo(ns, "S3methods")[, 3])
  for (i in seq_len(sys.nframe())) {
    fn <- sys.function(i)
    if (!identical(environment(fn), ns)) next
    for (name in user_facing) {
      if (identical(fn, get0(name, envir = ns, inherits = FALSE))) return(sys.frame(i))
    }
  }
  NULL
}

# The modal routine's own refusals, with what a user can change about each.
# `inputs` holds the solve's tolerance and max_iterations.
explain_modal_failure <- function(message, inputs) {
  if (startsWith(message, "Actual residual")) {
    return(pelmarok_abort(
      sprintf("The flow solve did not converge: %s.", message),
      hint = sprintf(paste0(
        "Raise `max_iterations` (now %s) or loosen `tolerance` (now %s); many iterations on a ",
        "grid usually mean steep terrain, so check that `terrain` and `cell_size` are in metres."),
        format(inputs$max_iterations), format(inputs$tolerance)),
      class = "pelmarok_error_routine", routine_message = message))
  }
  hint <- switch(message,
    "Non-finite right-hand side" = paste0(
      "The background wind times the terrain's slopes overflows: `speed` or the slopes of ",
      "`terrain` (height difference over `cell_size`) are far beyond real winds and terrain; ",
      "check their units (m/s and metres)."),
    "Non-positive CG curvature" = paste0(
      "The solver met numbers beyond double precision: the slopes of `terrain` (height ",
      "difference over `cell_size`) or the scale heights of `setup` are far outside the range ",
      "of real terrain; check their units (metres)."),
    NULL)
  if (is.null(hint)) {
    hint <- "This refusal comes from the solver itself; please report the call that led to it."
  }
  pelmarok_abort(sprintf("The flow solver refused its inputs: %s.", message), hint = hint,
                 class = "pelmarok_error_routine", routine_message = message)
}

# Runs a native call and turns its refusals into package conditions through
# `explain`, a function of the routine's sentence. Interrupts pass through.
with_routine_errors <- function(expr, explain) {
  tryCatch(expr, error = function(e) explain(conditionMessage(e)))
}

# cli_abort() raises its conditions through rlang.
#' @importFrom rlang abort
NULL

# A warning in the same shape as a refusal: what happened, then an "i"
# bullet saying what to do about it. Classed so callers can catch ours.
warn_plain <- function(what, hint = NULL, class = NULL) {
  bullets <- c("{what}", if (!is.null(hint)) c(i = "{hint}"))
  cli::cli_warn(bullets, class = c(class, "pelmarok_warning"), call = user_frame(),
                .envir = environment())
}

# TRUE the first time `flag` is raised within one call of a package
# function (its arguments may be checked more than once on the way through
# the call), FALSE after; always TRUE outside such a call.
first_in_call <- function(flag) {
  frame <- user_frame()
  if (is.null(frame)) return(TRUE)
  flag <- paste0(".pelmarok_", flag)
  if (exists(flag, envir = frame, inherits = FALSE)) return(FALSE)
  assign(flag, TRUE, envir = frame)
  TRUE
}
