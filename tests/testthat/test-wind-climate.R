# Sector frequencies, Weibull fits and power density of a wind series.

test_that("Weibull fits recover known A and k from 100000 speeds", {
  cases <- expand.grid(A = c(4, 8, 12), k = c(1.5, 2.2, 3))
  set.seed(2024)
  for (i in seq_len(nrow(cases))) {
    A <- cases$A[i]
    k <- cases$k[i]
    speed <- stats::rweibull(1e5, k, A)
    direction <- stats::runif(1e5, 0, 360)
    label <- sprintf("A = %s, k = %s", A, k)
    for (method in c("moments", "ml")) {
      fit <- wind_climate(speed, direction, n_sectors = 1, method = method)[2, ]
      expect_lt(abs(fit$A / A - 1), 0.005, label = paste(label, method, "A"))
      expect_lt(abs(fit$k / k - 1), 0.01, label = paste(label, method, "k"))
    }
    # the moment fit keeps the sample's power density, which is rho <u^3> / 2
    fit <- wind_climate(speed, direction, n_sectors = 1, air_density = 1.1)[2, ]
    sample_power <- 1.1 / 2 * mean(speed^3)
    expect_lt(abs(fit$power_density / sample_power - 1), 1e-3, label = label)
    expect_equal(fit$observed_power_density, sample_power, tolerance = 1e-12, label = label)
    expect_equal(fit$mean_speed, fit$A * gamma(1 + 1 / fit$k), tolerance = 1e-14)
  }
})

test_that("the moment fit meets its two conditions exactly, and ML its likelihood equation", {
  speed <- c(2.1, 3.5, 4.2, 5, 5.5, 6.3, 7.9, 9.4, 12.2, 3.3)
  fit <- wind_climate(speed, 0, n_sectors = 1)[2, ]
  expect_equal(fit$A^3 * gamma(1 + 3 / fit$k), mean(speed^3), tolerance = 1e-12)
  expect_equal(exp(-(mean(speed) / fit$A)^fit$k), mean(speed > mean(speed)), tolerance = 1e-12)
  ml <- wind_climate(speed, 0, n_sectors = 1, method = "ml")[2, ]
  # the log-likelihood is flat at the fit in both parameters
  loglik <- function(A, k) sum(stats::dweibull(speed, k, A, log = TRUE))
  h <- 1e-5
  expect_lt(abs(loglik(ml$A * (1 + h), ml$k) - loglik(ml$A * (1 - h), ml$k)), 1e-8)
  expect_lt(abs(loglik(ml$A, ml$k * (1 + h)) - loglik(ml$A, ml$k * (1 - h))), 1e-8)
})

test_that("binned speeds are fitted from their bins", {
  set.seed(7)
  speed <- stats::rweibull(1e5, 2, 8)
  direction <- stats::runif(1e5, 0, 360)
  histogram <- wind_histogram(speed, direction, n_sectors = 1, bin_width = 1)
  # maximum likelihood of the bins' counts is as good as that of the speeds
  ml <- wind_climate(histogram, method = "ml")[2, ]
  expect_lt(abs(ml$A / 8 - 1), 0.005)
  expect_lt(abs(ml$k / 2 - 1), 0.01)
  # speeds spread evenly over each bin: the mean cube of [a, b] is (b^4 - a^4) / (4 (b - a))
  moments <- wind_climate(histogram)[2, ]
  bins <- table(factor(ceiling(speed), levels = seq_along(histogram$upper)))
  b <- histogram$upper
  a <- b - 1
  expect_equal(moments$observed_power_density,
               1.225 / 2 * sum(bins * (b^4 - a^4) / 4) / 1e5, tolerance = 1e-12)
  expect_equal(moments$A^3 * gamma(1 + 3 / moments$k), sum(bins * (b^4 - a^4) / 4) / 1e5,
               tolerance = 1e-10)
  # whole-m/s records with bin_width are the same bins, centred on the records
  records <- round(speed)
  rounded <- wind_climate(records, direction, n_sectors = 1, bin_width = 1)[2, ]
  kept <- records[records > 0]
  expect_equal(rounded$observed_mean, mean(kept), tolerance = 1e-12)
  expect_equal(rounded$observed_power_density, 1.225 / 2 * mean(kept^3 + kept / 4),
               tolerance = 1e-12)
})

test_that("sectors, calms and gaps are counted as documented", {
  # sector 1 of 4 is [315, 45), sector 2 [45, 135), ...
  direction <- c(0, 44.9, 45, 315, 359.99, 90, 180, 270, 100, NA, 200, 10)
  speed <- c(5, 6, 7, 8, 9, 5, 6, 7, 0, 4, NA, 0.2)
  climate <- wind_climate(speed, direction, n_sectors = 4, calm = 0.5)
  expect_s3_class(climate, "wind_climate")
  expect_identical(climate$sector, c("1", "2", "3", "4", "all"))
  expect_identical(climate$direction, c(0, 90, 180, 270, NA))
  # 10 time steps used: 8 placed winds and 2 calms (one without a direction
  # of its own), the wind without a direction and the gap left out
  expect_identical(attr(climate, "hours"), 10L)
  expect_identical(attr(climate, "unplaced"), 1L)
  expect_equal(attr(climate, "calm"), 0.2)
  expect_equal(climate$frequency, c(4, 2, 1, 1, 8) / 10)
  expect_equal(climate$observed_mean[1:2], c(mean(c(5, 6, 8, 9)), mean(c(7, 5))))
  # a sector with one speed has no fit
  expect_true(is.na(climate$A[3]) && is.na(climate$k[4]))
  expect_output(print(climate), "calms 20 %; 1 time steps without a direction left out; no fit for sectors 3, 4")
})

test_that("wind_climate refuses what it cannot fit", {
  histogram <- wind_histogram(c(3, 5, 7), c(0, 90, 180), n_sectors = 4)
  expect_refusal(wind_climate(1:3, 0, method = "lsq"), "one of \"moments\", \"ml\"", arg = "method")
  expect_refusal(wind_climate(1:3), "is missing", arg = "direction")
  expect_refusal(wind_climate(histogram, 0), "has its own directions", arg = "direction")
  expect_refusal(wind_climate(histogram, n_sectors = 12), "the histogram has 4 sectors",
                 arg = "n_sectors")
  expect_refusal(wind_climate(c(0, 0, NA), c(1, 2, 3)), "no wind above the calm threshold",
                 arg = "speed")
  expect_refusal(wind_climate(1:3, 1:3, air_density = 0), "greater than 0", arg = "air_density")
})

test_that("a climate is drawn as a rose with its histograms", {
  set.seed(3)
  direction <- stats::runif(3000, 0, 360)
  climate <- wind_climate(stats::rweibull(3000, 2, 7), direction, n_sectors = 8)
  on_null_device <- function(expr) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    force(expr)
  }
  expect_silent(on_null_device(plot(climate)))
  expect_silent(on_null_device(plot(climate, type = "histograms", sectors = c(2, 8))))
  expect_refusal(on_null_device(plot(climate, sectors = 9)), "sector numbers from 1 to 8",
                 arg = "sectors")
})
