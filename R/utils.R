# Argument checks for the user-facing functions. They name the offending
# argument (through stop_arg(), R/errors.R); the native routines keep their
# own fixed messages.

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

# Counts (modes, iterations, directions, cells) are whole numbers: 2.5 modes
# is a mistake to report, not a number to round.
check_count <- function(x, arg, min = 1, max = .Machine$integer.max) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x != round(x)) {
    stop_arg(arg, "must be a single whole number",
             hint = if (is.numeric(x) && length(x) == 1 && is.finite(x))
               sprintf("Give %s or %s, not %s.", format(floor(x)), format(ceiling(x)), format(x)))
  }
  if (x < min || x > max) {
    stop_arg(arg, sprintf("must be between %s and %s, not %s", format(min), format(max), format(x)))
  }
  invisible(x)
}
