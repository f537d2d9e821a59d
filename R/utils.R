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

check_scalar <- function(x, arg, min = -Inf, strict = FALSE) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x)) {
    stop_arg(arg, "must be a single finite number")
  }
  if (x < min || (strict && x == min)) {
    stop_arg(arg, sprintf("must be %s %s", if (strict) "greater than" else "at least", format(min)))
  }
  invisible(x)
}
