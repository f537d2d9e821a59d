# The .Call entry layer: registration, argument conversion and the
# translation of C++ exceptions into R conditions.

test_that("the .Call table holds the package's routines in order", {
  routines <- getDLLRegisteredRoutines("pelmarok")
  calls <- routines$.Call
  expect_identical(names(calls), c("_pelmarok_memory_rose_native", "_pelmarok_wind_apply_native",
                                   "_pelmarok_modal_native"))
  expect_identical(vapply(calls, function(r) r$numParameters, integer(1), USE.NAMES = FALSE),
                   c(17L, 6L, 21L))
  for (kind in c(".C", ".Fortran", ".External")) expect_length(routines[[kind]], 0)
})

test_that("R itself rejects a call with the wrong number of arguments", {
  expect_error(.Call(`_pelmarok_wind_apply_native`, matrix(0, 1, 4)), "6")
})

wind_call <- function(u = matrix(c(3, 0, 0, 0), 1), v = matrix(c(4, 0, 0, 0), 1),
                      w = c(1, 1, 1, 1), t = c(1, 0, 0, 1), s = 1, mode = 0L) {
  .Call(`_pelmarok_wind_apply_native`, u, v, w, t, s, mode)
}

test_that("integer and logical inputs are coerced, scalars truncated", {
  expect_identical(wind_call(u = matrix(c(3L, 0L, 0L, 0L), 1), v = matrix(c(4L, 0L, 0L, 0L), 1)), 5)
  expect_identical(wind_call(w = c(TRUE, FALSE, FALSE, FALSE)), 5)
  # mode 2.9 runs mode 2: the transfer and the sector factor apply
  # (from the north, so exactly on sector 0)
  north <- matrix(c(-5, 0, 0, 0), 1)
  expect_identical(wind_call(u = matrix(0, 1, 4), v = north, t = c(2, 0, 0, 2), s = c(3, 7), mode = 2.9), 30)
  expect_identical(wind_call(u = matrix(0, 1, 4), v = north, t = c(2, 0, 0, 2), s = c(3, 7), mode = TRUE), 10)
})

test_that("conversion failures raise Rcpp's conditions before the worker runs", {
  cases <- list(
    list(args = list(u = c(3, 0, 0, 0)), class = "Rcpp::not_a_matrix",
         msg = "Not a matrix."),
    list(args = list(u = data.frame(a = 1, b = 2, c = 3, d = 4)), class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=list; target=double]."),
    list(args = list(u = NULL), class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=NULL; target=double]."),
    list(args = list(w = NULL), class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=NULL; target=double]."),
    list(args = list(w = c("1", "1", "1", "1")), class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(mode = NULL), class = "Rcpp::not_compatible",
         msg = "Expecting a single value: [extent=0]."),
    list(args = list(mode = c(1, 2)), class = "Rcpp::not_compatible",
         msg = "Expecting a single value: [extent=2]."),
    list(args = list(mode = "1"), class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=character; target=integer]."),
    # arguments convert in order: the first bad one is reported
    list(args = list(u = 1:4, mode = c(1, 2)), class = "Rcpp::not_a_matrix",
         msg = "Not a matrix.")
  )
  for (case in cases) {
    cond <- native_condition(do.call(wind_call, case$args))
    expect_identical(class(cond), rcpp_error_class(case$class))
    expect_identical(conditionMessage(cond), case$msg)
  }
})

test_that("a worker error is an Rcpp::exception condition with the exact sentence", {
  cond <- native_condition(wind_call(w = c(1, 2, 3)))
  expect_identical(class(cond), rcpp_error_class("Rcpp::exception"))
  expect_identical(conditionMessage(cond), "Invalid application shape or mode")
  expect_named(unclass(cond), c("message", "call", "cppstack"))
})

test_that("inputs are never written", {
  u <- matrix(c(3, 0, 0, 0), 1); v <- matrix(c(4, 0, 0, 0), 1)
  u_copy <- u + 0; v_copy <- v + 0
  wind_call(u = u, v = v, mode = 2L, t = c(2, 1, 1, 2), s = c(1, 2))
  expect_identical(u, u_copy)
  expect_identical(v, v_copy)
})
