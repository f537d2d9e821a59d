# The modal routine's argument checks: their order, their messages, and
# the test mode's result.

test_that("arguments are checked in order, the first failure reporting", {
  shape <- "Invalid shape or solver arguments"
  physical <- "Invalid physical or sampling arguments"
  scalar <- "Non-finite scalar argument"
  cases <- list(
    list(list(n_rows = 2L), shape),
    list(list(n_cols = 2L), shape),
    list(list(n_rows = NA_integer_), shape),
    list(list(n_rows = 3.9), NA_character_),  # truncated to 3
    list(list(terrain = rep(0, 8)), shape),
    list(list(inverse_scale = numeric(0), modal_metric = numeric(0), preconditioner = numeric(0),
              preconditioner_eigenvalues = numeric(0), forcing = numeric(0)), shape),
    list(list(modal_metric = c(1, 1)), shape),
    list(list(preconditioner = c(1, 1)), shape),
    list(list(preconditioner_eigenvalues = c(1, 1)), shape),
    list(list(forcing = c(1, 1)), shape),
    list(list(sample_row = 2), NA_character_),
    list(list(sample_row = 2.5), physical),
    list(list(sample_row = 3), shape),
    list(list(sample_row = -0.1), shape),
    list(list(sample_col = 2.5), physical),
    list(list(sample_col = 3), shape),
    list(list(cell_size = 0), shape),
    list(list(cell_size = NaN), scalar),
    list(list(tolerance = 0), shape),
    list(list(max_iterations = 0L), shape),
    list(list(max_iterations = NA_integer_), shape),
    list(list(terrain = c(NA, rep(0, 8)), tolerance = NaN), "Non-finite terrain"),
    list(list(terrain = c(Inf, rep(0, 8))), "Non-finite terrain"),
    list(list(sample_row = NaN), scalar),
    list(list(wind_row = Inf), scalar),
    list(list(boundary_weight = -1, wind_col = NA), scalar),
    list(list(boundary_weight = 0), NA_character_),
    list(list(boundary_weight = -1), physical),
    list(list(sample_height = 0), physical),
    list(list(roughness_length = 0), physical),
    list(list(reference_height = -1), physical),
    list(list(inverse_scale = 0, preconditioner_eigenvalues = 0), "Invalid inverse scale"),
    list(list(inverse_scale = NA), "Invalid inverse scale"),
    list(list(preconditioner_eigenvalues = 0), "Invalid preconditioner eigenvalue"),
    list(list(preconditioner_eigenvalues = NA, modal_metric = NA), "Invalid preconditioner eigenvalue"),
    list(list(modal_metric = NaN, preconditioner = NaN), "Non-finite modal metric"),
    list(list(preconditioner = -Inf, forcing = NA), "Non-finite preconditioner"),
    list(list(forcing = NaN), "Non-finite forcing coefficient")
  )
  for (case in cases) {
    msg <- native_message(do.call(modal_native_call, case[[1]]))
    expect_identical(msg, case[[2]], label = paste(deparse(case[[1]]), collapse = ""))
  }
  cond <- native_condition(modal_native_call(n_rows = 2L))
  expect_identical(class(cond), rcpp_error_class("Rcpp::exception"))
})

test_that("sizes whose half spectrum does not fit an int are refused", {
  # 1000 modes on 3000 x 1500 cells: 2.25e9 half-spectrum coefficients
  k <- 1000
  expect_identical(
    native_message(modal_native_call(terrain = numeric(4.5e6), n_rows = 3000L, n_cols = 1500L,
                                     inverse_scale = rep(1, k), modal_metric = numeric(k * k),
                                     preconditioner = numeric(k * k),
                                     preconditioner_eigenvalues = rep(1, k), forcing = rep(1, k))),
    "Invalid shape or solver arguments")
})

test_that("arguments are converted before the routine sees them", {
  expect_identical(native_message(modal_native_call(terrain = NULL)),
                   "Not compatible with requested type: [type=NULL; target=double].")
  expect_identical(native_message(modal_native_call(cell_size = c(1, 1))),
                   "Expecting a single value: [extent=2].")
  expect_identical(native_message(modal_native_call(max_iterations = "10")),
                   "Not compatible with requested type: [type=character; target=integer].")
  expect_identical(modal_native_call(terrain = rep(0L, 9), test_vector = rep(1, 9)),
                   modal_native_call(test_vector = rep(1, 9)))
})

test_that("test mode returns the two images, unnamed and without dimensions", {
  out <- modal_native_call(test_vector = matrix(1L, 3, 3))
  expect_named(out, c("apply", "precondition"))
  expect_true(all(vapply(out, function(e) is.double(e) && is.null(attributes(e)), logical(1))))
  expect_identical(out, modal_native_call(test_vector = rep(1, 9)))
  # values are not checked: a NaN is carried into both images
  out <- modal_native_call(test_vector = c(NaN, rep(1, 8)))
  expect_true(is.nan(out$apply[1]) && is.nan(out$precondition[1]))
  expect_identical(native_message(modal_native_call(test_vector = rep(1, 8))),
                   "Test vector size mismatch")
  expect_identical(native_message(modal_native_call(test_vector = list(1))),
                   "Not compatible with requested type: [type=list; target=double].")
  # the test vector is checked only after every other argument
  expect_identical(native_message(modal_native_call(test_vector = 1, forcing = NA)),
                   "Non-finite forcing coefficient")
})

test_that("inputs are never written", {
  p <- small_problem(symmetric = TRUE)
  terrain <- p$terrain; copy <- terrain + 0
  x <- seq_len(40) / 40; x_copy <- x + 0
  modal_test_mode(p, x)
  do.call(modal_native_call, p)
  expect_identical(p$terrain, copy)
  expect_identical(x, x_copy)
})
