# How the package refuses: one condition class, the argument's name, what to do.

test_that("a refusal names the argument, keeps braces as text and says what to do", {
  e <- refusal_of(pelmarok:::stop_arg("dx", "must be {positive}", hint = "Use {x} > 0."))
  expect_s3_class(e, c("pelmarok_error_argument", "pelmarok_error", "rlang_error"))
  expect_identical(e$arg, "dx")
  lines <- strsplit(conditionMessage(e), "\n")[[1]]
  expect_identical(lines[1], "`dx` must be {positive}")
  expect_match(lines[2], "Use {x} > 0.", fixed = TRUE)
})

test_that("the message is attributed to the function the user called", {
  z0 <- matrix(0.03, 10, 10)
  e <- refusal_of(exposure_rose(z0, dx = 1, target = c(5, 5), z0_ref = -1))
  expect_identical(e$call[[1]], quote(exposure_rose))
  # S3 methods count as called by the user
  rose <- exposure_rose(z0, dx = 1, target = c(5, 5), n_dir = 4)
  e <- refusal_of(plot(rose, inner = 5))
  expect_identical(e$call[[1]], quote(plot))
})

test_that("the routines' own sentences reach users with advice, the sentence kept", {
  xy <- expand.grid(x = 1:12, y = 1:12)
  hill <- matrix(20 * exp(-((xy$x - 6.5)^2 + (xy$y - 6.5)^2) / 8), 12, 12)
  setup <- modal_setup(n_modes = 2)
  e <- expect_refusal(modal_flow(hill, setup, cell_size = 10, max_iterations = 1),
                      "`max_iterations` \\(now 1\\) or loosen `tolerance`",
                      class = "pelmarok_error_routine")
  expect_match(e$routine_message, "^Actual residual [0-9.e+-]+ exceeds tolerance$")
  expect_match(flat_message(e), e$routine_message, fixed = TRUE)
  # the range checks keep these from user calls; the advice stays for the routine's sake
  inputs <- list(tolerance = 1e-8, max_iterations = 1000)
  cases <- list(
    list("Non-finite right-hand side", "`speed` or the slopes of `terrain`"),
    list("Non-positive CG curvature", "slopes of `terrain`"),
    list("Something new", "please report")
  )
  for (case in cases) {
    e <- expect_refusal(pelmarok:::explain_modal_failure(case[[1]], inputs), case[[2]],
                        class = "pelmarok_error_routine", label = case[[1]])
    expect_identical(e$routine_message, case[[1]])
    expect_match(flat_message(e), case[[1]], fixed = TRUE)
  }
  z0 <- matrix(0.03, 10, 10)
  e <- expect_refusal(exposure_rose(z0, dx = 1, target = c(10, 5), directions = 90),
                      "No upwind support at target \\(10, 5\\).*give `boundary`",
                      arg = "target", class = "pelmarok_error_routine")
  expect_identical(e$routine_message, "No upwind support")
})
