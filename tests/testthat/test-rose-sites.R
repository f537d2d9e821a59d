# Roses for many sites, raster input, and pictures.

sites_map <- function() {
  set.seed(8)
  z0 <- matrix(exp(runif(24 * 30, log(0.003), log(1.2))), 24, 30)
  z0[, 1:10] <- 1.5
  z0
}

test_that("exposure_roses() stacks the single-site roses in site order", {
  z0 <- sites_map()
  targets <- data.frame(site = c("b", "a", "c"), x = c(120, 260.5, 590), y = c(40, 300, 470))
  roses <- exposure_roses(z0, targets, n_dir = 8, dx = 20, dy = 20, max_fetch = 400)
  expect_s3_class(roses, c("exposure_roses", "data.frame"), exact = TRUE)
  expect_named(roses, c("site", "x", "y", "direction", "factor", "tail_weight", "memory_length"))
  expect_identical(roses$site, rep(c("b", "a", "c"), each = 8))
  for (i in 1:3) {
    one <- exposure_rose(z0, c(targets$x[i], targets$y[i]), n_dir = 8, dx = 20, dy = 20,
                         max_fetch = 400)
    rows <- roses[roses$site == targets$site[i], ]
    expect_identical(rows$factor, one$factor)
    expect_identical(rows$tail_weight, one$tail_weight)
    expect_identical(rows$direction, one$direction)
    expect_identical(unique(rows$memory_length), attr(one, "memory_length"))
  }
  m <- rose_matrix(roses)
  expect_identical(dimnames(m), list(c("b", "a", "c"), format((0:7) * 45, trim = TRUE)))
  expect_identical(m["a", ], setNames(roses$factor[roses$site == "a"], colnames(m)))
  expect_identical(as.matrix(roses, value = "tail_weight"), rose_matrix(roses, "tail_weight"))
  # two-column matrices: sites named by row names, else numbered
  xy <- cbind(targets$x, targets$y)
  expect_identical(unique(exposure_roses(z0, xy, n_dir = 2, dx = 20)$site), c("1", "2", "3"))
  rownames(xy) <- c("p", "q", "r")
  expect_identical(unique(exposure_roses(z0, xy, n_dir = 2, dx = 20)$site), c("p", "q", "r"))
})

test_that("exposure_roses() checks every site before computing", {
  z0 <- sites_map()
  expect_error(exposure_roses(z0, dx = 1, cbind(c(1, 2, 99), c(1, 2, 3))),
               "`targets` row 3 at \\(99, 3\\) lies outside the map")
  expect_error(exposure_roses(z0, dx = 1, data.frame(a = 1, b = 2)), "`targets` has no columns `x`, `y`")
  expect_error(exposure_roses(z0, dx = 1, 1:3), "`targets` must be a data frame or a matrix")
  expect_error(exposure_roses(z0, dx = 1, data.frame(site = c("a", "a"), x = 1:2, y = 1:2)),
               "`targets` names two sites \"a\"")
})

test_that("a terra raster gives the same rose as the matrix it holds", {
  skip_if_not_installed("terra")
  z0 <- sites_map()
  # terra stores rows north-up: the matrix's last row is the raster's first
  raster <- terra::rast(z0[nrow(z0):1, ], extent = terra::ext(1000, 1000 + 30 * 25, 2000, 2000 + 24 * 25),
                        crs = "local")
  target <- c(1000 + 13.3 * 25, 2000 + 7.9 * 25)
  from_matrix <- exposure_rose(z0, target, n_dir = 12, x0 = 1012.5, y0 = 2012.5, dx = 25)
  expect_identical(exposure_rose(raster, target, n_dir = 12), from_matrix)
  roses <- exposure_roses(raster, rbind(target, target + 100), n_dir = 12)
  expect_identical(roses$factor[1:12], from_matrix$factor)
  expect_error(exposure_rose(raster, target, dx = 25), "carries its own origin and cell size")
})

test_that("roses are identical to the bit under sequential and multisession plans", {
  skip_if_not_installed("future.apply")
  z0 <- sites_map()
  targets <- cbind(x = c(30, 250, 410, 590), y = c(470, 10, 233.3, 240))
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan))
  sequential <- exposure_roses(z0, targets, n_dir = 36, dx = 20, max_fetch = 2000)
  future::plan(future::multisession, workers = 2)
  expect_identical(exposure_roses(z0, targets, n_dir = 36, dx = 20, max_fetch = 2000), sequential)
  old_option <- options(pelmarok.rose_jobs_to_workers = TRUE)
  on.exit(options(old_option), add = TRUE)
  parallel <- exposure_roses(z0, targets, n_dir = 36, dx = 20, max_fetch = 2000)
  expect_identical(parallel, sequential)
})

test_that("plot() draws the rose and print() shows the table", {
  z0 <- sites_map()
  rose <- exposure_rose(z0, c(300, 200), n_dir = 16, dx = 20)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(rose), rose)
  expect_identical(plot(rose, inner = 0, main = "all from zero"), rose)
  expect_error(plot(rose, inner = 2), "`inner` must be a single number below the smallest factor")
  expect_output(print(rose), "16 directions")
})
