# Long calls report through progressr: counted here as a handler sees them,
# with progressr turned on as the README says.

progress_seen <- function(expr) {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  seen <- list(steps = NULL, updates = 0, done = 0, finished = FALSE)
  value <- withCallingHandlers(expr, progression = function(p) {
    if (p$type == "initiate") seen$steps <<- p$steps
    if (p$type == "update") {
      seen$updates <<- seen$updates + 1
      seen$done <<- seen$done + p$amount
    }
    if (p$type == "finish") seen$finished <<- TRUE
  })
  c(seen, list(value = value))
}

test_that("fill_gaps() and landcover_roughness() report their progress to the end", {
  skip_if_not_installed("progressr")
  terrain <- maunga_whau()$terrain
  holed <- terrain
  holed[20:35, 30:50] <- NA
  holed[1:5, ] <- NA
  fill <- progress_seen(fill_gaps(holed))
  expect_identical(fill$value, fill_gaps(holed))

  skip_if_not_installed("terra")
  codes <- matrix(c(10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 100, 10), 6, 8)
  classes <- terra::rast(codes[6:1, ], extent = terra::ext(0, 80, 0, 60), crs = "EPSG:32633")
  old <- terra::terraOptions(print = FALSE)
  terra::terraOptions(steps = 3, progress = 0)
  on.exit(terra::terraOptions(steps = 0, progress = old$progress), add = TRUE)
  cover <- progress_seen(landcover_roughness(classes))
  expect_identical(terra::values(cover$value), terra::values(landcover_roughness(classes)))

  # a fill reports hundredths of its solve as its iterations go; a
  # conversion, one step a block
  expect_equal(fill[c("steps", "done", "finished")], list(steps = 100, done = 100, finished = TRUE))
  expect_gt(fill$updates, 2)
  expect_gte(cover$steps, 3)
  expect_equal(cover[c("updates", "done", "finished")],
               list(updates = cover$steps, done = cover$steps, finished = TRUE))
})
