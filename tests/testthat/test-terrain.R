# Real terrain in, the right wind out: modes from the grid, non-periodic
# DEMs, units and gaps.

test_that("with the default modes, a hill and a long ridge follow potential-flow theory", {
  # 50 m cells: a hill and a ridge about a kilometre across, gentle enough
  # (slope 0.01) for first-order theory to hold to a fraction of a per cent.
  # Five modes between 5 and 200 m, the old fixed choice, miss both.
  n <- 64
  dx <- 50
  x <- (seq_len(n) - n / 2 - 0.5) * dx
  sigma <- c(hill = 500, ridge = 400)
  shapes <- list(hill = outer(x, x, function(y, x) exp(-(x^2 + y^2) / (2 * sigma[["hill"]]^2))),
                 ridge = matrix(exp(-x^2 / (2 * sigma[["ridge"]]^2)), n, n, byrow = TRUE))
  for (name in names(shapes)) {
    z <- 0.01 * sigma[[name]] / exp(-0.5) * shapes[[name]]
    exact <- linear_potential_flow(z, dx, U = 5, V = 0, height = 10)
    errors <- vapply(list(NULL, modal_setup()), function(setup) {
      flow <- modal_flow(z, setup, direction = 270, speed = 5, cell_size = dx, field = TRUE,
                         periodic = TRUE, surface_layer = FALSE)
      relative_error(flow_disturbance(flow, 5, 0), exact)
    }, numeric(1))
    expect_lt(errors[1], 0.02, label = paste(name, "error with the grid's modes"))
    expect_gt(errors[2], 0.05, label = paste(name, "error with five modes up to 200 m"))
  }
})

test_that("the second-order reference meets exact potential flow over a wavy surface", {
  # psi = U (z - a exp(-kz) cos kx) is an exact two-dimensional potential
  # flow, and its streamline psi = 0, h = a exp(-k h) cos kx, the ground.
  # 10 m above that ground, first-order theory is off by about ak, second
  # order by about (ak)^2.
  n <- 256
  dx <- 10
  k <- 2 * pi * 4 / (n * dx)
  x <- (seq_len(n) - 1) * dx
  errors <- vapply(c(0.2, 0.1, 0.05), function(ak) {
    h <- numeric(n)
    for (i in 1:100) h <- ak / k * exp(-k * h) * cos(k * x)
    above <- 5 * ak * exp(-k * (h + 10))
    error <- function(flow) {
      sqrt(sum((flow$u[1, ] - above * cos(k * x))^2 + (flow$w[1, ] + above * sin(k * x))^2) /
             sum(above^2))
    }
    z <- matrix(h, 3, n, byrow = TRUE)
    c(first = error(linear_potential_flow(z, dx, 5, 0, 10)),
      second = error(second_order_potential_flow(z, dx, 5, 0, 10)))
  }, numeric(2))
  expect_true(all(errors["first", ] > 0.4 * c(0.2, 0.1, 0.05)))
  expect_true(all(errors["second", ] < 0.8 * c(0.2, 0.1, 0.05)^2))
  # halving the slope halves the first-order error and quarters the second
  expect_equal(errors["first", -3] / errors["first", -1], c(2, 2), tolerance = 0.1)
  expect_equal(errors["second", -3] / errors["second", -1], c(4, 4), tolerance = 0.25)
})

test_that("a window of a landscape on a regional slope gets the landscape's flow inside", {
  # hills 10 to 24 cells across on a periodic landscape; the window, a
  # quarter of it, sits on a 2 % slope rising to the north-east, so its
  # opposite edges are 25 m apart
  land <- hilly_landscape(128, shortest = 10, longest = 24, slope = 0.05, seed = 3)
  window <- 33:96
  xy <- (seq_len(64) - 1) * 50
  plane <- outer(xy * 0.012, xy * 0.016, "+")
  wind <- c(east = 5 * sin(pi / 9), north = 5 * cos(pi / 9))  # from 200 degrees
  in_window <- function(flow) lapply(flow, function(m) m[window, window])
  whole <- modal_flow(land, direction = 200, speed = 5, cell_size = 50, field = TRUE,
                      periodic = TRUE, surface_layer = FALSE)
  # the same solver over the whole landscape, leaning with the plane
  expected <- in_window(on_regional_slope(flow_disturbance(whole, wind[["east"]], wind[["north"]]),
                                          0.016, 0.012))
  cut <- modal_flow(land[window, window] + plane, direction = 200, speed = 5, cell_size = 50,
                    field = TRUE, surface_layer = FALSE)
  got <- flow_disturbance(cut, wind[["east"]], wind[["north"]])
  centre <- 17:48
  expect_lt(relative_error(got, expected, centre), 0.03)
  # and within 5 % of exact potential-flow theory over the landscape on the
  # slope (second order: the slopes reach 0.15, where first order is a few
  # per cent off on its own)
  exact <- in_window(on_regional_slope(
    second_order_potential_flow(land, 50, wind[["east"]], wind[["north"]], 10), 0.016, 0.012))
  expect_lt(relative_error(got, exact, centre), 0.05)
  # the slope lifts the flow and does not speed it up
  climb <- wind[["east"]] * 0.016 + wind[["north"]] * 0.012
  expect_equal(got$w[centre, centre], expected$w[centre, centre] + climb,
               tolerance = 0.05 * max(abs(expected$w)))
  # the same window solved as if periodic: cliffs at its edges
  as_periodic <- modal_flow(land[window, window] + plane, direction = 200, speed = 5,
                            cell_size = 50, field = TRUE, periodic = TRUE, surface_layer = FALSE)
  expect_gt(relative_error(flow_disturbance(as_periodic, wind[["east"]], wind[["north"]]),
                           expected, centre), 0.1)
})

test_that("an isolated landscape gets the flow over its flat or sloping surroundings", {
  # hills 100 to 200 m across (10 m cells) crowded toward the south-west of
  # the map, with flat ground around them: a plane through the whole map
  # would tilt the surroundings; exact theory puts the map inside a flat
  # landscape three times as wide, and on sloping surroundings the hills'
  # flow leans with the slope
  z <- isolated_hills(160, dx = 10, widths = c(100, 150, 200), slope = 0.01, seed = 2)
  big <- matrix(0, 480, 480)
  big[161:320, 161:320] <- z
  level <- lapply(second_order_potential_flow(big, 10, U = 5, V = 0, height = 10),
                  function(m) m[161:320, 161:320])
  rise <- outer(seq_len(160) * 0.2, seq_len(160) * 0.3, "+")   # 2 % north, 3 % east
  for (case in list(list(name = "flat", plane = 0, east = 0, north = 0),
                    list(name = "sloping", plane = rise, east = 0.03, north = 0.02))) {
    flow <- modal_flow(z + case$plane, direction = 270, speed = 5, cell_size = 10, field = TRUE,
                       surface_layer = FALSE)
    exact <- on_regional_slope(level, case$east, case$north)
    expect_lt(relative_error(flow_disturbance(flow, 5, 0), exact), 0.02, label = case$name)
    expect_equal(mean(flow$field$w), mean(exact$w) + 5 * case$east, tolerance = 1e-3,
                 label = case$name)
  }
})

test_that("a uniform slope lifts the wind without speeding it up", {
  plane <- outer(seq_len(20) * 0.5, seq_len(30) * -1.5, "+")  # 5 % up north, 15 % down east
  flow <- modal_flow(plane, direction = 270, speed = 4, cell_size = 10, field = TRUE,
                     surface_layer = FALSE)
  expect_equal(flow$field$u, matrix(4, 20, 30), tolerance = 1e-9)
  expect_equal(flow$field$v, matrix(0, 20, 30), tolerance = 1e-9)
  expect_equal(flow$field$w, matrix(4 * -0.15, 20, 30), tolerance = 1e-9)
  expect_lt(flow$surface_residual[["max"]], 1e-9)
})

test_that("modal_setup() builds the modes modal_flow() chooses from the grid", {
  z <- matrix(0, 40, 100)
  setup <- modal_setup(terrain = z, cell_size = 20)
  flow <- modal_flow(z, cell_size = 20)
  expect_identical(flow$inputs$setup, setup)
  # half a cell up to the domain's extent over 2 pi, about 3 per decade
  extent <- max(flow$domain_shape) * 20
  expect_equal(range(setup$scale_heights), c(10, extent / (2 * pi)))
  expect_equal(length(setup$scale_heights), ceiling(3 * log10(extent / (2 * pi) / 10)) + 1)
  # the domain's sides have no prime factors but 2, 3 and 5
  smooth <- function(n) { for (p in c(2, 3, 5)) while (n %% p == 0) n <- n / p; n == 1 }
  expect_true(all(vapply(flow$domain_shape, smooth, logical(1))))
  expect_true(all(flow$domain_shape > dim(z)))
  periodic <- modal_setup(terrain = z, cell_size = 20, periodic = TRUE)
  expect_equal(max(periodic$scale_heights), 2000 / (2 * pi))
})

test_that("terrain without units, in degrees, with gaps or mixed setups is refused", {
  hill <- matrix(c(0, 1, 0, 1, 3, 1, 0, 1, 0), 3, 3)
  cases <- list(
    list(quote(modal_flow(hill)), "cell_size", "must be given for a terrain matrix.*in metres"),
    list(quote(wind_basis(hill, data.frame(x = 1, y = 1))), "cell_size", "must be given"),
    list(quote(modal_setup(terrain = hill)), "cell_size", "must be given"),
    list(quote(exposure_rose(matrix(0.03, 5, 5), c(2, 2))), "dx", "must be given for a roughness"),
    list(quote(modal_flow(replace(hill, 2, NA), cell_size = 10)), "terrain",
         "1 missing \\(NA\\) cell.*fill_gaps\\(\\)"),
    list(quote(modal_setup(n_modes = 3, terrain = hill, cell_size = 10)), "terrain",
         "chooses the scale heights from the grid"),
    list(quote(modal_setup(cell_size = 10)), "cell_size", "not given"),
    list(quote(modal_flow(hill, cell_size = 10, periodic = NA)), "periodic", "TRUE or FALSE")
  )
  if (requireNamespace("terra", quietly = TRUE)) {
    degrees <- terra::rast(nrows = 5, ncols = 5, xmin = 6, xmax = 6.05, ymin = 49.7,
                           ymax = 49.75, crs = "EPSG:4326", vals = 0.03)
    cases <- c(cases, list(
      list(quote(modal_flow(degrees)), "terrain", "longitude/latitude.*terra::project\\(.*res ="),
      list(quote(exposure_rose(degrees, c(6.02, 49.72))), "roughness", "longitude/latitude")))
  }
  for (case in cases) {
    expect_refusal(eval(case[[1]]), case[[3]], arg = case[[2]], label = deparse(case[[1]]))
  }
})

test_that("fill_gaps() fills holes with the smooth surface their rims imply", {
  # x^2 - y^2 is harmonic: a hole in it is filled back close to the truth,
  # with no value beyond the range the rim spans
  n <- 60
  truth <- outer(seq_len(n), seq_len(n), function(i, j) ((i - 25)^2 - (j - 20)^2) / 10)
  holed <- truth
  holed[15:45, 10:40] <- NA
  holed[1:3, ] <- NA     # a strip along the edge too
  filled <- fill_gaps(holed)
  known <- !is.na(holed)
  expect_identical(filled[known], truth[known])
  expect_lt(max(abs(filled[15:45, 10:40] - truth[15:45, 10:40])), 0.01 * diff(range(truth)))
  rim <- na.omit(as.vector(holed[14:46, 9:41]))
  expect_true(all(filled[15:45, 10:40] >= min(rim) & filled[15:45, 10:40] <= max(rim)))
  expect_identical(fill_gaps(truth), truth)
  expect_refusal(fill_gaps(matrix(NA_real_, 3, 3)), "no known cells", arg = "x")
  skip_if_not_installed("terra")
  r <- terra::rast(holed[n:1, ], crs = "local")
  back <- fill_gaps(r)
  expect_s4_class(back, "SpatRaster")
  expect_identical(terra::as.matrix(back, wide = TRUE), fill_gaps(holed[n:1, ]))
})

test_that("fill_gaps() solves the discrete Laplace equation to its tolerance", {
  # A ramp between two known edges of a long thin map is its own harmonic
  # fill (the edges along it meet it at a right angle): each tolerance bounds
  # the error it leaves, as a share of the range
  ramp <- matrix(NA_real_, 3, 400)
  ramp[, 1] <- 0
  ramp[, 400] <- 399
  line <- matrix(0:399, 3, 400, byrow = TRUE)
  expect_lt(max(abs(fill_gaps(ramp) - line)), 1e-7 * 399)
  expect_lt(max(abs(fill_gaps(ramp, tolerance = 1e-9) - line)), 1e-6)
  two_rows <- matrix(NA_real_, 2, 2000)
  two_rows[, 1] <- 0
  two_rows[, 2000] <- 100
  expect_equal(fill_gaps(two_rows)[1, c(500, 1000, 1500)], 100 * c(499, 999, 1499) / 1999,
               tolerance = 1e-6)
  # x * y is harmonic on the grid too, so a large gap inside a square map
  # is filled back with x * y itself
  truth <- outer(1:61, 1:61, function(i, j) (i - 20) * (j - 35))
  holed <- truth
  holed[6:55, 4:58] <- NA
  expect_lt(max(abs(fill_gaps(holed, tolerance = 1e-10) - truth)), 1e-8 * diff(range(truth)))
  # at ordinary tolerances the iteration ends on its own estimate, with no
  # confirming solve: the square gap, and a ring whose rim follows no grid
  # lines, stay within the tolerance
  expect_lt(max(abs(fill_gaps(holed) - truth)), 1e-7 * diff(range(truth)))
  truth <- outer(1:150, 1:150, function(i, j) (i - 40) * (j - 90))
  ring <- truth
  ring[(row(ring) - 75)^2 + (col(ring) - 70)^2 > 50^2 & row(ring) %in% 2:149 &
         col(ring) %in% 2:149] <- NA
  expect_lt(max(abs(fill_gaps(ring, tolerance = 1e-6) - truth)), 1e-6 * diff(range(truth)))
  expect_lt(max(abs(fill_gaps(ring) - truth)), 1e-7 * diff(range(truth)))
})

test_that("fill_gaps() meets its equation on odd shapes, scattered gaps and extreme values", {
  set.seed(3)
  z <- matrix(rnorm(37 * 53), 37, 53)
  z[sample(length(z), 0.6 * length(z))] <- NA
  z[30:37, 1:20] <- NA
  filled <- fill_gaps(z, tolerance = 1e-10)
  known <- !is.na(z)
  expect_identical(filled[known], z[known])
  # each filled cell is the mean of its neighbours inside the map
  padded <- rbind(NA, cbind(NA, filled, NA), NA)
  inner <- 2:38
  across <- 2:54
  around <- list(padded[inner - 1, across], padded[inner + 1, across],
                 padded[inner, across - 1], padded[inner, across + 1])
  mean_around <- Reduce(`+`, lapply(around, function(a) ifelse(is.na(a), 0, a))) /
    Reduce(`+`, lapply(around, function(a) !is.na(a)))
  expect_lt(max(abs(filled - mean_around)[!known]), 1e-9 * diff(range(z, na.rm = TRUE)))
  # heights near the largest doubles are averaged without overflow
  huge <- matrix(c(1e308, NA, NA, NA, NA, NA, NA, NA, -1e308), 3, 3)
  filled <- fill_gaps(huge)
  expect_true(all(is.finite(filled)))
  expect_lt(abs(filled[2, 2]), 1e-6 * 1e308)
  expect_identical(fill_gaps(matrix(c(5, NA, NA, 5), 2, 2)), matrix(5, 2, 2))
})

test_that("fill_gaps() agrees with a dense solve of its equations on any shape", {
  # The equations solved directly: each missing cell times its number of
  # neighbours inside the map, minus its missing neighbours, equals the sum
  # of its known neighbours
  dense_fill <- function(z) {
    gaps <- which(is.na(z))
    at <- match(seq_along(z), gaps)
    a <- matrix(0, length(gaps), length(gaps))
    b <- numeric(length(gaps))
    for (g in seq_along(gaps)) {
      i <- row(z)[gaps[g]]
      j <- col(z)[gaps[g]]
      for (step in list(c(-1, 0), c(1, 0), c(0, -1), c(0, 1))) {
        k <- i + step[1]
        l <- j + step[2]
        if (k < 1 || k > nrow(z) || l < 1 || l > ncol(z)) next
        a[g, g] <- a[g, g] + 1
        if (is.na(z[k, l])) a[g, at[k + (l - 1) * nrow(z)]] <- -1 else b[g] <- b[g] + z[k, l]
      }
    }
    z[gaps] <- solve(a, b)
    z
  }
  set.seed(7)
  holed <- function(n_rows, n_cols, share) {
    z <- matrix(rnorm(n_rows * n_cols), n_rows, n_cols)
    z[sample(length(z), round(share * length(z)))] <- NA
    z
  }
  local_gap <- matrix(rnorm(90 * 70), 90, 70)
  local_gap[40:52, 30:33] <- NA     # the fill works in the box around it
  # scattered small gaps (solved directly) beside one large one (iterated)
  mixed <- holed(70, 60, 0.3)
  mixed[10:50, 5:40] <- NA
  cases <- list(
    "one row" = holed(1, 300, 0.8), "one column" = holed(300, 1, 0.8),
    "two rows" = holed(2, 250, 0.9), "three columns" = holed(200, 3, 0.6),
    "one known cell" = replace(matrix(NA_real_, 9, 14), 40, 3),
    "scattered" = holed(45, 38, 0.5), "mostly missing" = holed(40, 44, 0.97),
    "local gap" = local_gap, "small and large gaps" = mixed)
  for (name in names(cases)) {
    z <- cases[[name]]
    spread <- max(diff(range(z, na.rm = TRUE)), 1)
    expect_lt(max(abs(fill_gaps(z, tolerance = 1e-10) - dense_fill(z))) / spread, 1e-10,
              label = name)
  }
})

test_that("fill_gaps() warns when its tolerance is out of reach", {
  ramp <- matrix(NA_real_, 3, 400)
  ramp[, 1] <- 0
  ramp[, 400] <- 1
  expect_warning(filled <- fill_gaps(ramp, tolerance = 1e-30), "stopped before reaching `tolerance`")
  expect_lt(max(abs(filled - matrix((0:399) / 399, 3, 400, byrow = TRUE))), 1e-12)
})

test_that("the sparse solver's package is loaded by a direct fill, not with the package", {
  # loaded with the package it would hold about 150 MB of every process,
  # flow workers included
  script <- paste('invisible(loadNamespace("pelmarok"));',
                  'before <- "Matrix" %in% loadedNamespaces();',
                  'z <- outer(1:40, 1:40, "+") * 1; z[10:13, 20:22] <- NA;',
                  'filled <- pelmarok::fill_gaps(z);',
                  'cat(before, "Matrix" %in% loadedNamespaces(), filled[11, 21])')
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)), stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(out, "FALSE TRUE 32")
})
