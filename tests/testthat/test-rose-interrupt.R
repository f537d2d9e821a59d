# A rose for many directions returns to R between chunks of directions, so
# an interrupt stops it promptly. One pass over all the directions below
# would take half a minute; a chunk lasts about a tenth of a second.

test_that("an interrupt stops a rose for many directions promptly", {
  skip_on_os("windows")
  outcome <- interrupt_child(c(
    "z0 <- matrix(0.03, 2000, 2000)",
    "exposure_rose(z0, c(1000, 1000), n_dir = 100000, max_fetch = 4000, dx = 1)"
  ), delay = 1.5, patience = 5)
  expect_identical(outcome, "interrupted")
})
