# Argument checks for the user-facing functions. They name the offending
# argument; the native routines keep their own fixed messages.

stop_arg <- function(arg, what) {
  stop(sprintf("`%s` %s", arg, what), call. = FALSE)
}

check_numeric_matrix <- function(x, arg, ncol = NULL) {
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop_arg(arg, "must be a numeric matrix")
  }
  if (!is.null(ncol) && ncol(x) != ncol) {
    stop_arg(arg, sprintf("must have %d columns, not %d", ncol, ncol(x)))
  }
  invisible(x)
}

check_numeric <- function(x, arg, len = NULL, finite = FALSE) {
  if (!is.numeric(x) && !is.logical(x)) stop_arg(arg, "must be numeric")
  if (!is.null(len) && length(x) != len) {
    stop_arg(arg, sprintf("must have length %d, not %d", len, length(x)))
  }
  if (finite && !all(is.finite(x))) stop_arg(arg, "must contain only finite values")
  invisible(x)
}
