# Inputs are read by name wherever names exist; what cannot be read is
# refused, never reordered or reinterpreted.

small_hill <- function(n = 12) {
  xy <- expand.grid(x = seq_len(n), y = seq_len(n))
  matrix(20 * exp(-((xy$x - n / 2 - 0.5)^2 + (xy$y - n / 2 - 0.3)^2) / 8), n, n)
}

test_that("site tables are read by column name, whatever the column order", {
  z0 <- matrix(0.03, 20, 20)
  z0[, 1:8] <- 0.8
  ref <- exposure_roses(z0, dx = 1, data.frame(site = c("a", "b"), x = c(12, 5), y = c(9, 14)), n_dir = 4)
  yx <- cbind(y = c(9, 14), x = c(12, 5))
  rownames(yx) <- c("a", "b")
  same <- list(
    data.frame(y = c(9, 14), note = c("p", "q"), x = c(12, 5), site = c("a", "b")),
    yx,
    data.frame(name = c("a", "b"), x = c(12L, 5L), y = c(9, 14))
  )
  # (a data frame's other columns follow the roses' own)
  for (targets in same) {
    expect_identical(exposure_roses(z0, dx = 1, targets, n_dir = 4)[names(ref)], ref,
                     label = deparse(targets))
  }
})

test_that("site tables that cannot be read by name are refused", {
  z0 <- matrix(0.03, 20, 20)
  cases <- list(
    list(data.frame(x = factor(c(15, 5)), y = c(1, 2)), "factor column `x`.*as.numeric\\(as.character"),
    list(data.frame(x = c("15", "5"), y = c(1, 2)), "non-numeric column `x` \\(character\\)"),
    list(cbind(1, 2, 3), "matrix of 3 unnamed columns; 2 are needed"),
    list(cbind(lon = 1, lat = 2), "has columns `lon`, `lat`, not `x`, `y`"),
    list(data.frame(x = c(1, NA), y = 1), "1 row whose `x` is not a finite number \\(the first: row 2\\)"),
    list(data.frame(x = numeric(0), y = numeric(0)), "has no rows"),
    list(data.frame(site = c("a", "a"), x = 1:2, y = 1:2), "names two sites \"a\""),
    list(list(x = 1, y = 2), "must be a data frame or a matrix with columns `x`, `y`")
  )
  for (case in cases) {
    expect_refusal(exposure_roses(z0, dx = 1, case[[1]]), case[[2]], arg = "targets",
                   label = deparse(case[[1]]))
  }
})

test_that("flow targets are read by name and refused when they cannot be", {
  hill <- small_hill()
  setup <- modal_setup(n_modes = 2, min_height = 5, max_height = 40)
  run <- function(targets) modal_flow(hill, setup, cell_size = 10, targets = targets)$wind
  ref <- run(data.frame(x = c(50, 70), y = c(60, 40), height = c(10, 5)))
  expect_identical(run(data.frame(y = c(60, 40), height = c(10, 5), x = c(50, 70))), ref)
  expect_identical(run(data.frame(site = c("p", "q"), x = c(50, 70), y = c(60, 40),
                                  height = c(10, 5)))[names(ref)], ref)
  expect_identical(run(cbind(50, 60, 10))[1, ], ref[1, ])
  # a single site given by name is read by name too
  expect_identical(modal_flow(hill, setup, cell_size = 10, site = c(y = 40, x = 70))$wind,
                   modal_flow(hill, setup, cell_size = 10, site = c(70, 40))$wind)
  cases <- list(
    list(cbind(50, 60), "matrix of 2 unnamed columns; 3 are needed"),
    list(data.frame(x = 50, y = 60, h = 10), "has no column `height`"),
    list(data.frame(x = 50, y = 60, height = factor(10)), "factor column `height`")
  )
  for (case in cases) {
    expect_refusal(run(case[[1]]), case[[2]], arg = "targets", label = deparse(case[[1]]))
  }
})

test_that("wind_basis() blames its own arguments", {
  hill <- small_hill()
  setup <- modal_setup(n_modes = 2, min_height = 5, max_height = 40)
  sites <- data.frame(x = c(50, 70), y = c(60, 40))
  cases <- list(
    list(list(height = NA), "height", "`height` must be a single finite number"),
    list(list(sites = data.frame(x = 500, y = 60)), "sites", "`sites` has 1 point outside"),
    list(list(sites = data.frame(x = factor(50), y = 60)), "sites", "factor column `x`"),
    list(list(direction = 90), "direction", "not an argument of wind_basis")
  )
  base <- list(terrain = hill, sites = sites, setup = setup, cell_size = 10)
  for (case in cases) {
    expect_refusal(do.call(wind_basis, with_args(base, case[[1]])), case[[3]], arg = case[[2]],
                   label = deparse(case[[1]]))
  }
})

test_that("rose_matrix() places values by site and direction, not by row order", {
  z0 <- matrix(0.03, 20, 20)
  z0[, 11:20] <- 0.5
  roses <- exposure_roses(z0, dx = 1, rbind(a = c(5, 10), b = c(15, 10), c = c(10, 3)), n_dir = 4)
  full <- rose_matrix(roses)
  expect_identical(dimnames(full), list(c("a", "b", "c"), c("0", "90", "180", "270")))
  expect_identical(full["b", "90"], roses$factor[roses$site == "b" & roses$direction == 90])
  set.seed(3)
  expect_identical(rose_matrix(roses[sample(nrow(roses)), ])[c("a", "b", "c"), ], full)
  expect_identical(rose_matrix(roses[roses$site != "b", ]), full[c("a", "c"), ])
  expect_identical(rose_matrix(roses[roses$direction %in% c(0, 180), ]), full[, c("0", "180")])
  expect_identical(rose_matrix(as.data.frame(roses), "tail_weight"),
                   rose_matrix(roses, "tail_weight"))
  cases <- list(
    list(roses[-5, ], "lacks site \"b\" at direction 0"),
    list(rbind(roses, roses[2, ]), "has site \"a\" at direction 90 more than once"),
    list(roses[, c("site", "factor")], "must be a data frame with columns `site`, `direction`"),
    list(roses[0, ], "has no rows")
  )
  for (case in cases) expect_refusal(rose_matrix(case[[1]]), case[[2]], arg = "x")
  expect_refusal(rose_matrix(roses, value = 1), "must be \"factor\" or \"tail_weight\"", arg = "value")
})

test_that("site_wind() matches sector factors to sites by name and refuses what does not line up", {
  basis <- list(u = rbind(c(1, 0, -1, 0), c(2, 0, -2, 0), c(1.5, 0, -1.5, 0)),
                v = rbind(c(0, 1, 0, -1), c(0, 2, 0, -2), c(0, 1.5, 0, -1.5)),
                sites = c("p", "q", "r"))
  factors <- rbind(p = c(1, 1, 1, 0.5), q = c(1, 0.9, 1, 1.2), r = c(0.8, 1, 1, 1))
  colnames(factors) <- c("0", "90", "180", "270")
  speed <- c(4, 6, 5)
  direction <- c(270, 80, 10)
  ref <- site_wind(basis, speed, direction, sector_factors = factors)
  # rows in another order, or with extra sites, give each site its own factors
  expect_identical(site_wind(basis, speed, direction, sector_factors = factors[c(3, 1, 2), ]), ref)
  expect_identical(site_wind(basis, speed, direction,
                             sector_factors = rbind(factors, s = 9)[c(4, 2, 3, 1), ]), ref)
  # and the reverse: the basis's sites shuffled keep their own columns
  order <- c(2, 3, 1)
  shuffled <- list(u = basis$u[order, ], v = basis$v[order, ], sites = basis$sites[order])
  expect_identical(site_wind(shuffled, speed, direction, sector_factors = factors)[, basis$sites], ref)
  # one vector named by its sectors' directions is the same factors for every site
  shared <- c("0" = 1, "90" = 0.9, "180" = 1, "270" = 0.5)
  expect_identical(site_wind(basis, speed, direction, sector_factors = shared),
                   site_wind(basis, speed, direction,
                             sector_factors = matrix(shared, 3, 4, byrow = TRUE,
                                                     dimnames = list(NULL, names(shared)))))
  cases <- list(
    list(list(sector_factors = factors[1:2, ]), "sector_factors", "has no row for site \"r\""),
    list(list(sector_factors = unname(factors)[1:2, ]), "sector_factors", "one row per site \\(3\\), not 2"),
    list(list(sector_factors = factors[, c(2, 1, 3, 4)]), "sector_factors",
         "columns for directions 90, 0, 180, 270, but 4 sectors start at 0, 90, 180, 270"),
    # a vector's names are held to the same rule: never applied by position
    list(list(sector_factors = c("90" = 0.5, "0" = 1, "180" = 1, "270" = 1)), "sector_factors",
         "names for directions 90, 0, 180, 270, but 4 sectors start at 0, 90, 180, 270"),
    list(list(sector_factors = rbind(factors, p = 1)), "sector_factors", "two rows named \"p\""),
    list(list(speed = c(4, 6), direction = c(1, 2, 3)), "direction", "has 3 values and `speed` has 2"),
    list(list(speed = "4"), "speed", "must be numeric, not character"),
    list(list(speed = c(4, -Inf, 5)), "speed", "infinite value \\(the first: element 2\\)"),
    list(list(direction = c(0, 1e308, 5)), "direction", "an angle of 1e\\+308 degrees \\(element 2\\)"),
    list(list(sector_factors = c(1, 1e308)), "sector_factors", "of at most 100")
  )
  base <- list(basis = basis, speed = speed, direction = direction)
  for (case in cases) {
    expect_refusal(do.call(site_wind, with_args(base, case[[1]])), case[[3]], arg = case[[2]],
                   label = deparse(case[[1]]))
  }
})

test_that("site_wind() gives NA for the time steps with a missing speed or direction", {
  basis <- list(u = rbind(c(1, 0, -1, 0), c(2, 0, -2, 0)),
                v = rbind(c(0, 1, 0, -1), c(0, 2, 0, -2)), sites = c("p", "q"))
  speed <- c(4, NA, 5, 3, NaN)
  direction <- c(270, 80, NA, 10, 20)
  out <- site_wind(basis, speed, direction, sector_factors = c(1, 1, 1, 0.5))
  gaps <- is.na(speed) | is.na(direction)
  expect_true(all(is.na(out[gaps, ])))
  expect_identical(out[!gaps, ], site_wind(basis, speed[!gaps], direction[!gaps],
                                           sector_factors = c(1, 1, 1, 0.5)))
  # a single direction serves a whole series
  expect_identical(site_wind(basis, c(4, 5), 270), site_wind(basis, c(4, 5), c(270, 270)))
})

test_that("counts must be whole numbers, not rounded", {
  z0 <- matrix(0.03, 10, 10)
  hill <- small_hill()
  setup <- modal_setup(n_modes = 2, min_height = 5, max_height = 40)
  cases <- list(
    list(quote(modal_setup(n_modes = 2.5)), "n_modes", "Give 2 or 3, not 2.5"),
    list(quote(modal_flow(hill, setup, cell_size = 10, max_iterations = 2.9)), "max_iterations",
         "must be a single whole number"),
    list(quote(exposure_rose(z0, dx = 1, c(5, 5), n_dir = 2.5)), "n_dir", "must be a single whole number"),
    list(quote(modal_flow(hill, setup, cell_size = 10, direction = c(0, 90, 180), speed = c(1, 2))),
         "speed", "has 2 values and `direction` has 3")
  )
  for (case in cases) {
    expect_refusal(eval(case[[1]]), case[[3]], arg = case[[2]], label = deparse(case[[1]]))
  }
})
