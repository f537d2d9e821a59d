# Many directions are computed in chunks; the result is one call's, to the bit.

test_that("a rose computed in chunks equals one call for all directions", {
  set.seed(11)
  z0 <- matrix(exp(runif(30 * 25, log(0.005), log(1.5))), 30, 25)
  profile <- list(z0_ref = 0.03, height = 10, blend_height = 60, max_fetch = 400)
  boundary <- c(x = 230, z0_off_map = 0.1, z0_beyond = 0.001)
  cases <- list(
    list(dirs = list(n_dir = 37L, directions = NULL), boundary = NULL),
    list(dirs = list(n_dir = 37L, directions = NULL), boundary = boundary),
    list(dirs = list(n_dir = 23L, directions = runif(23, -400, 400)), boundary = NULL)
  )
  for (case in cases) {
    one <- rose_call(z0, 5, 5, 10, 10, 123, 141, 0.03, 10, 60, 400, case$dirs$n_dir,
                     case$dirs$directions, use_boundary = !is.null(case$boundary),
                     z0_off_map = if (is.null(case$boundary)) NA_real_ else 0.1,
                     boundary_x = if (is.null(case$boundary)) NA_real_ else 230,
                     z0_beyond_boundary = if (is.null(case$boundary)) NA_real_ else 0.001)
    chunked <- pelmarok:::rose_native(z0, 5, 5, 10, 10, 123, 141, case$dirs, profile,
                                      case$boundary, first_chunk = 2L, seconds = 0)
    expect_identical(chunked, one)
  }
})

test_that("the number of directions is capped", {
  z0 <- matrix(0.03, 10, 10)
  expect_refusal(exposure_rose(z0, c(5, 5), n_dir = 100001, dx = 1), "between 1 and 100000, not 100001", arg = "n_dir")
  expect_refusal(exposure_rose(z0, c(5, 5), dx = 1, directions = seq(0, 360, length.out = 100001)),
                 "has 100001 angles; a rose takes at most 100000", arg = "directions")
})
