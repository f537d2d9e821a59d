# Calls a native routine directly and returns the condition it raises.
native_condition <- function(expr) {
  tryCatch({ expr; NULL }, error = function(e) e)
}

native_message <- function(expr) {
  cond <- native_condition(expr)
  if (is.null(cond)) NA_character_ else conditionMessage(cond)
}

rcpp_error_class <- function(first) c(first, "C++Error", "error", "condition")
