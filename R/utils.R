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

# Site names and coordinates from a two-column matrix or a data frame with
# columns x and y; names from a `site` or `name` column, else the row names,
# else numbers.
site_table <- function(targets, arg) {
  if (is.data.frame(targets)) {
    if (!all(c("x", "y") %in% names(targets))) {
      stop_arg(arg, "must have columns `x` and `y` (a data frame) or be a two-column matrix")
    }
    xy <- cbind(targets$x, targets$y)
    label_col <- intersect(c("site", "name"), names(targets))
    labels <- if (length(label_col) > 0) targets[[label_col[1]]] else NULL
    if (is.null(labels) && is.character(attr(targets, "row.names"))) labels <- rownames(targets)
  } else if (is.matrix(targets) && ncol(targets) == 2) {
    xy <- targets
    if (all(c("x", "y") %in% colnames(targets))) xy <- targets[, c("x", "y"), drop = FALSE]
    labels <- rownames(targets)
  } else {
    stop_arg(arg, "must be a two-column matrix (x, y) or a data frame with columns `x` and `y`")
  }
  if (!is.numeric(xy) || nrow(xy) < 1 || !all(is.finite(xy))) {
    stop_arg(arg, "must hold at least one site with finite x and y")
  }
  if (is.null(labels)) labels <- seq_len(nrow(xy))
  labels <- as.character(labels)
  if (anyNA(labels) || anyDuplicated(labels)) {
    stop_arg(arg, "must name every site differently")
  }
  data.frame(site = labels, x = as.double(xy[, 1]), y = as.double(xy[, 2]),
             stringsAsFactors = FALSE)
}
