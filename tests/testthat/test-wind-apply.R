# Direct calls of the wind application routine. The reference below
# performs the same floating-point operations in the same order; speeds use
# Pythagorean vectors so that hypot() and sqrt() agree exactly.
wind_apply <- function(u, v, w, t = c(1, 0, 0, 1), s = 1, mode = 0L) {
  .Call(`_pelmarok_wind_apply_native`, u, v, w, t, s, mode)
}

reference_wind_apply <- function(u_basis, v_basis, w, t, s, mode) {
  vapply(seq_len(nrow(u_basis)), function(i) {
    u <- 0; v <- 0
    for (j in 1:4) {
      u <- u + u_basis[i, j] * w[j]
      v <- v + v_basis[i, j] * w[j]
    }
    if (!is.finite(u) || !is.finite(v)) return(NA_real_)
    a <- u; b <- v
    if (mode %in% 1:2) { a <- t[1] * u + t[2] * v; b <- t[3] * u + t[4] * v }
    speed <- sqrt(a * a + b * b)
    if (mode %in% 2:3) {
      m <- length(s)
      d <- atan2(-u, -v) * 180 / 3.141592653589793
      if (d < 0) d <- d + 360
      x <- m * d / 360
      k <- floor(x)
      lo <- k %% m
      frac <- x - k
      hi <- (lo + 1) %% m
      speed <- speed * (frac * s[hi + 1] + (1 - frac) * s[lo + 1])
    }
    speed
  }, numeric(1))
}

# Basis columns chosen so the weighted sums give Pythagorean vectors in
# many directions, including off-sector ones.
pythagorean <- rbind(c(3, 4), c(-3, 4), c(5, -12), c(-8, -15), c(0, -7),
                     c(-20, 21), c(9, 40), c(-0.6, 0.8), c(0, 0))
u_basis <- cbind(pythagorean[, 1], 0, 0, 0)
v_basis <- cbind(0, pythagorean[, 2], 0, 0)

test_that("every mode agrees bit for bit with the stated operation order", {
  w <- c(1, 1, 0.5, -2)
  t <- c(0.8, -0.6, 0.6, 0.8)  # a rotation keeps the speeds exact
  s <- c(1, 0.9, 1.3, 0.7, 1.1, 0.85)
  for (mode in 0:3) {
    expect_identical(wind_apply(u_basis, v_basis, w, t, s, mode),
                     reference_wind_apply(u_basis, v_basis, w, t, s, mode),
                     label = paste("mode", mode))
  }
})

test_that("the weighted sum runs in column order from zero", {
  # 1e16 + 1 - 1e16 is 0 in that order but would be 1 in another.
  u <- matrix(c(1e16, 1, -1e16, 0), 1)
  v <- matrix(0, 1, 4)
  expect_identical(wind_apply(u, v, c(1, 1, 1, 1)), 0)
  expect_identical(wind_apply(matrix(c(1, 1e16, -1e16, 0), 1), v, c(1, 1, 1, 1)), 0)
  expect_identical(wind_apply(matrix(c(1e16, -1e16, 1, 0), 1), v, c(1, 1, 1, 1)), 1)
})

test_that("validation runs in order with the fixed messages, in every mode", {
  ok_u <- matrix(1, 2, 4); ok_v <- matrix(1, 2, 4)
  cases <- list(
    list(u = matrix(1, 2, 3), msg = "Invalid application shape or mode"),
    list(u = matrix(1, 2, 5), msg = "Invalid application shape or mode"),
    list(v = matrix(1, 3, 4), msg = "Invalid application shape or mode"),
    list(v = matrix(1, 2, 5), msg = "Invalid application shape or mode"),
    list(w = c(1, 1, 1), msg = "Invalid application shape or mode"),
    list(t = 1:5, msg = "Invalid application shape or mode"),
    list(s = numeric(0), msg = "Invalid application shape or mode"),
    list(mode = 4L, msg = "Invalid application shape or mode"),
    list(mode = -1L, msg = "Invalid application shape or mode"),
    list(mode = NA_integer_, msg = "Invalid application shape or mode"),
    list(w = c(1, NA, 1, 1), msg = "Non-finite weights"),
    list(w = c(1, 1, 1, Inf), msg = "Non-finite weights"),
    list(t = c(1, 0, NA, 1), msg = "Non-finite transfer matrix"),
    list(t = c(1, 0, 0, NaN), msg = "Non-finite transfer matrix"),
    list(s = c(1, -1), msg = "Invalid surface factors"),
    list(s = c(1, NA), msg = "Invalid surface factors"),
    list(s = Inf, msg = "Invalid surface factors"),
    # earlier checks win over later ones
    list(u = matrix(1, 2, 3), w = NA, t = NA, s = -1, msg = "Invalid application shape or mode"),
    list(w = c(NA, 1, 1, 1), t = c(NA, 1, 1, 1), s = -1, msg = "Non-finite weights"),
    list(t = c(NA, 1, 1, 1), s = -1, msg = "Non-finite transfer matrix")
  )
  for (case in cases) {
    modes <- if (is.null(case$mode)) 0:3 else case$mode
    for (mode in modes) {
      msg <- native_message(wind_apply(
        if (is.null(case$u)) ok_u else case$u, if (is.null(case$v)) ok_v else case$v,
        if (is.null(case$w)) c(1, 1, 1, 1) else case$w,
        if (is.null(case$t)) c(1, 0, 0, 1) else case$t,
        if (is.null(case$s)) 1 else case$s, mode))
      expect_identical(msg, case$msg)
    }
  }
  # -0 is not less than zero: accepted, and a wind from the north takes it
  expect_identical(wind_apply(0 * ok_u, -ok_v, c(1, 0, 0, 0), s = c(-0, 1), mode = 3L), c(0, 0))
})

test_that("zero rows give an empty vector, but only after validation", {
  empty <- matrix(0, 0, 4)
  expect_identical(wind_apply(empty, empty, c(1, 1, 1, 1), mode = 2L), numeric(0))
  expect_identical(native_message(wind_apply(empty, empty, c(1, NA, 1, 1))), "Non-finite weights")
})

test_that("rows whose combined vector is not finite are NA, the rest computed", {
  u <- rbind(c(3, 0, 0, 0), c(NA, 0, 0, 0), c(3, NaN, 0, 0), c(3, 0, Inf, 0),
             c(1e308, 1e308, 0, 0), c(3, 0, 0, 0))
  v <- rbind(c(4, 0, 0, 0), c(4, 0, 0, 0), c(4, 0, 0, 0), c(4, 0, 0, 0),
             c(0, 0, 0, 0), c(0, 0, 0, -Inf))
  # the weight of the NaN, Inf and -Inf columns is 0: NA all the same
  for (mode in 0:3) {
    expect_identical(wind_apply(u, v, c(1, 1, 0, 0), s = c(1, 1), mode = mode),
                     c(5, NA, NA, NA, NA, NA), label = paste("mode", mode))
  }
})

test_that("overflow after the combination is stored as the arithmetic gives it", {
  big <- matrix(c(1e308, 0, 0, 0), 1)
  zero <- matrix(0, 1, 4)
  expect_identical(wind_apply(big, zero, c(1, 0, 0, 0), t = c(10, 0, 0, 1), mode = 1L), Inf)
  # the transfer's infinities cancel: NaN, not NA
  nan <- wind_apply(big, big, c(1, 0, 0, 0), t = c(10, -10, 0, 0), mode = 1L)
  expect_true(is.nan(nan))
  # an infinite speed meets a zero factor
  inf_times_zero <- wind_apply(big, zero, c(1, 0, 0, 0), t = c(10, 0, 0, 1),
                               s = c(0, 0, 0, 0), mode = 2L)
  expect_true(is.nan(inf_times_zero))
})

test_that("sector factors interpolate between sector starts and wrap", {
  s <- c(1, 2, 4, 8)
  one_row <- function(u, v, s, mode = 3L, t = c(1, 0, 0, 1)) {
    wind_apply(matrix(c(u, 0, 0, 0), 1), matrix(c(v, 0, 0, 0), 1), c(1, 0, 0, 0), t, s, mode)
  }
  expect_identical(one_row(0, -1, s), 1)           # from the north: sector 0
  expect_identical(one_row(-1, 0, s), 2)           # from the east: exactly sector 1
  expect_identical(one_row(-1, -1, s), sqrt(2) * (0.5 * 2 + 0.5 * 1))  # 45 degrees
  expect_identical(one_row(1, -1, s), sqrt(2) * (0.5 * 1 + 0.5 * 8))   # 315: last to first
  # a direction that rounds to 360 is sector 0 again
  expect_identical(one_row(1e-300, -1, s), 1)
  # a single sector: frac * S[0] + (1 - frac) * S[0]
  frac <- (1 * (atan2(-3, -4) * 180 / 3.141592653589793 + 360) / 360) %% 1
  expect_identical(one_row(3, 4, 1.3), 5 * (frac * 1.3 + (1 - frac) * 1.3))
  # mode 2 looks the factor up at the untransformed direction (45, not 63.4)
  s8 <- c(1, 3, 5, 7, 11, 13, 17, 19)
  expect_identical(one_row(-1, -1, s8, mode = 2L, t = c(2, 0, 0, 1)), sqrt(5) * 3)
})

test_that("a zero vector gives zero speed in every mode", {
  zero <- matrix(0, 1, 4)
  for (mode in 0:3) expect_identical(wind_apply(zero, zero, c(1, 1, 1, 1), s = 2, mode = mode), 0)
})
