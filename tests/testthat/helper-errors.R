# The condition a call raises, or NULL.
refusal_of <- function(expr) tryCatch({ expr; NULL }, error = function(e) e)

# A refusal of this package: classed, blaming `arg` (when given), with a
# message matching `pattern` once line wrapping is undone.
expect_refusal <- function(expr, pattern, arg = NULL, class = "pelmarok_error", label = NULL) {
  e <- refusal_of(expr)
  label <- label %||% deparse(substitute(expr))[1]
  if (is.null(e)) {
    testthat::fail(sprintf("%s was not refused", label))
    return(invisible(NULL))
  }
  testthat::expect_s3_class(e, class)
  if (!is.null(arg)) testthat::expect_identical(e$arg, arg, label = paste(label, "blames"))
  testthat::expect_match(flat_message(e), pattern, label = label)
  invisible(e)
}

flat_message <- function(e) gsub("\\s+", " ", conditionMessage(e))

`%||%` <- function(a, b) if (is.null(a)) b else a

# `base` with the arguments of `new` put in place (modifyList() would merge
# a data frame argument into the one it replaces).
with_args <- function(base, new) {
  base[names(new)] <- new
  base
}
