# Roses computed on windows of the map: the same as on the whole map, and
# the same whichever sites share a job.

window_map <- function(n_rows = 50, n_cols = 64) {
  set.seed(21)
  z0 <- matrix(exp(runif(n_rows * n_cols, log(0.002), log(1.5))), n_rows, n_cols)
  z0[, 1:12] <- 1.2
  z0
}

# Sites in the interior, by each edge, in corners and exactly on a block
# line, so windows are clipped on every side and not at all.
window_sites <- function(x0, y0, dx, dy, n_rows, n_cols) {
  cells <- rbind(c(25, 30), c(1, 1), c(2, 64), c(50, 2), c(49, 63), c(17, 9), c(33, 40),
                 c(3, 33), c(48, 20))
  xy <- cbind(x = x0 + (cells[, 2] - 1) * dx, y = y0 + (cells[, 1] - 1) * dy)
  rbind(xy, c(x0 + 15.5 * dx, y0 + 23.5 * dy))  # on the corner of four blocks
}

test_that("roses on windows equal roses on the whole map", {
  z0 <- window_map()
  boundary <- c(x = 410, z0_off_map = 0.05, z0_beyond = 0.0002)
  cases <- list(
    # exact coordinates: identical to the bit
    list(x0 = 5, y0 = 5, dx = 10, dy = 10, boundary = NULL, tolerance = 0),
    list(x0 = 5, y0 = 5, dx = 10, dy = 10, boundary = boundary, tolerance = 0),
    list(x0 = 2.5, y0 = 4, dx = 5, dy = 8, boundary = boundary, tolerance = 0),
    # cell sizes and corners without exact multiples: the last bits may differ
    list(x0 = 0.1234, y0 = 7.77, dx = 6.3, dy = 7.1, boundary = NULL, tolerance = 1e-12),
    list(x0 = 0.1234, y0 = 7.77, dx = 6.3, dy = 7.1, boundary = boundary, tolerance = 1e-12)
  )
  for (case in cases) {
    sites <- window_sites(case$x0, case$y0, case$dx, case$dy, nrow(z0), ncol(z0))
    args <- list(roughness = z0, n_dir = 16, x0 = case$x0, y0 = case$y0, dx = case$dx,
                 dy = case$dy, max_fetch = 120, boundary = case$boundary)
    # the fetch is short next to the map, so most windows are true parts of it
    expect_lt(max(pelmarok:::rose_halo(pelmarok:::as_grid(z0, "z0", dx = case$dx, dy = case$dy),
                                      120)), 26)
    roses <- do.call(exposure_roses, c(args, list(targets = sites)))
    for (i in seq_len(nrow(sites))) {
      whole <- do.call(exposure_rose, c(args, list(target = sites[i, ])))
      got <- roses[roses$site == as.character(i), ]
      if (case$tolerance == 0) {
        expect_identical(got$factor, whole$factor)
        expect_identical(got$tail_weight, whole$tail_weight)
      } else {
        expect_equal(got$factor, whole$factor, tolerance = case$tolerance)
        expect_equal(got$tail_weight, whole$tail_weight, tolerance = case$tolerance)
      }
      expect_identical(got$direction, whole$direction)
    }
  }
})

test_that("a site's rose does not depend on which other sites are computed with it", {
  z0 <- window_map()
  sites <- window_sites(0.1234, 7.77, 6.3, 7.1, nrow(z0), ncol(z0))
  rownames(sites) <- letters[seq_len(nrow(sites))]
  run <- function(targets) {
    exposure_roses(z0, targets, n_dir = 12, x0 = 0.1234, y0 = 7.77, dx = 6.3, dy = 7.1,
                   max_fetch = 120)
  }
  all_sites <- run(sites)
  shuffled <- run(sites[c(5, 10, 1, 3, 8, 2, 9, 4, 7, 6), ])
  expect_identical(rose_matrix(shuffled)[rownames(sites), ], rose_matrix(all_sites))
  alone <- run(sites["d", , drop = FALSE])
  expect_identical(rose_matrix(alone)["d", ], rose_matrix(all_sites)["d", ])
})
