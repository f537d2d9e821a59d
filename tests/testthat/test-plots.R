# Every result a user can hold has a plot() method that draws it or says why not.

on_null_device <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  force(expr)
}

test_that("several flows are drawn one panel per wind, at most nine", {
  hill <- matrix(20 * exp(-((row(diag(12)) - 6.5)^2 + (col(diag(12)) - 6)^2) / 8), 12, 12)
  setup <- modal_setup(n_modes = 2, min_height = 5, max_height = 40)
  flows <- modal_flow(hill, setup, direction = seq(0, 330, by = 30), speed = 4, cell_size = 10,
                      field = TRUE)
  expect_message(on_null_device(plot(flows)), "first 9 of 12 winds")
  expect_silent(on_null_device(plot(flows, which = c(2, 5))))
  expect_silent(on_null_device(plot(flows, which = 3)))
  expect_refusal(on_null_device(plot(flows, which = 13)), "numbers of winds from 1 to 12",
                 arg = "which")
  expect_refusal(on_null_device(plot(flows, which = 1:10)), "at most 9 fit", arg = "which")
  expect_refusal(on_null_device(plot(flows[[1]], arrows = 2.5)), "whole number", arg = "arrows")
  # a calm flow has no arrows to draw, and an empty list of flows nothing at all
  calm <- modal_flow(hill, setup, speed = 0, cell_size = 10, field = TRUE)
  expect_silent(on_null_device(plot(calm)))
  empty <- structure(list(), class = "modal_flow_list")
  expect_output(print(empty), "0 background winds")
  expect_refusal(on_null_device(plot(empty)), "no flows to draw", arg = "x")
})

test_that("roses of many sites are drawn one per site or for a chosen site", {
  z0 <- matrix(0.03, 20, 20)
  z0[, 1:8] <- 0.8
  roses <- exposure_roses(z0, dx = 1, data.frame(site = c("a", "b"), x = c(12, 5), y = c(9, 14)),
                          n_dir = 8)
  expect_silent(on_null_device(plot(roses)))
  expect_silent(on_null_device(plot(roses, site = "b", col = "grey")))
  expect_refusal(on_null_device(plot(roses, site = "z")), "\"z\", which is not among", arg = "site")
})

test_that("a rose with missing factors draws the others, or says there is nothing to draw", {
  rose <- exposure_rose(matrix(0.03, 10, 10), c(5, 5), n_dir = 8, dx = 1)
  rose$factor[c(2, 5)] <- c(NaN, NA)
  expect_message(on_null_device(plot(rose)), "Leaving out 2 directions without a finite factor \\(45, 180\\)")
  rose$factor[] <- NA
  expect_refusal(on_null_device(plot(rose)), "no finite factor to draw", arg = "x")
})

test_that("roses are drawn on a scale that hides rounding and is shared by the panels", {
  # factors of uniform land differ from 1 by rounding only: the rose must
  # look round, the 1e-7 difference far below a pixel
  scale <- pelmarok:::rose_scale(c(1, 1 - 3e-7, 1 + 2e-16))
  expect_gte(scale$outer - scale$inner, 0.1)
  expect_lt(3e-7 / (scale$outer - scale$inner), 1e-5)
  expect_true(all(diff(scale$levels) > 0) && scale$inner < 1 - 3e-7 && scale$outer >= 1)
  # a scale for several roses covers all their factors
  scale <- pelmarok:::rose_scale(c(0.8, 0.95, 1.2))
  expect_true(scale$inner < 0.8 && scale$outer >= 1.2)
  expect_refusal(pelmarok:::rose_scale(c(0.9, 1), inner = 0.95), "below the smallest factor",
                 arg = "inner")
  z0 <- matrix(0.03, 20, 20)
  z0[, 1:10] <- 1
  roses <- exposure_roses(z0, data.frame(site = c("a", "b"), x = c(12, 5), y = c(9, 14)),
                          dx = 1, n_dir = 8)
  expect_refusal(on_null_device(plot(roses, inner = 0.99)), "below the smallest factor",
                 arg = "inner")
})
