# A user interrupt during a long solve ends the call as an R interrupt. The
# solve runs in a child R process that is sent SIGINT.

test_that("an interrupt stops a running solve and reaches R as an interrupt", {
  skip_on_os("windows")
  # a barely preconditioned solve on 512 x 512 cells takes thousands of
  # iterations, far longer than the wait below
  outcome <- interrupt_child(c(
    "set.seed(1)",
    "terrain <- rnorm(512 * 512)",
    ".Call(pelmarok:::`_pelmarok_modal_native`, terrain, 512L, 512L, 1, 0.01, 1, 1, 1e8, 1,",
    "      0, 1, 0, 1, 0.1, 10, 1, 1, 1e-12, 1000000L, NULL, NULL)"
  ), delay = 1.2, patience = 60)
  expect_identical(outcome, "interrupted")
})
