# Lee shelter: the separation envelope behind steep slopes.

# A ridge across winds from east and west (north-south crest), 64 x 48
# cells of 10 m: `height` m high, half-width `half` m at half height.
lee_ridge <- function(height, half = 80) {
  half_width_hill(48, 64, 10, height, half, Inf)
}

test_that("the envelope is the shadow of the separating cells at the envelope's slope", {
  # An escarpment across a wind from the west: flat at 60 m, falling at
  # 0.5 to 0 over 12 cells, flat beyond. The flow separates at the top
  # (the cell of the edge, whose centred slope is 0.25) and the envelope
  # falls at 1/6 from there: depth max(0, top - x / 6 - ground) at x
  # metres past the edge, wherever the terrain lies below that line.
  dx <- 10
  x <- (seq_len(60) - 1) * dx
  edge <- 200
  ground <- pmin(60, pmax(0, 60 - 0.5 * (x - edge)))
  z <- matrix(ground, 5, 60, byrow = TRUE)
  depth <- pelmarok:::separation_depth(z, dx, c(1, 0), rep(3, 60), seq_len(60))
  expected <- pmax(0, 60 - (x - edge) / 6 - ground)
  expected[x <= edge] <- 0
  expect_equal(depth, expected, tolerance = 1e-12)
  # a wind from the east climbs the escarpment: nothing separates
  expect_true(all(pelmarok:::separation_depth(z, dx, c(-1, 0), rep(3, 60), seq_len(60)) == 0))
  # a cross wind sees no slope
  expect_true(all(pelmarok:::separation_depth(z, dx, c(0, 1), rep(3, 60), seq_len(60)) == 0))
})

test_that("a field's envelope, cast from the separating cells, is each cell's traced one", {
  # rough steep terrain under oblique winds: the envelope of every cell at
  # once (more cells asked than separate) against cells asked a few at a
  # time (followed upwind one by one), with a `within` that leaves some
  # steep cells out
  set.seed(5)
  z <- matrix(cumsum(rnorm(40 * 36, sd = 3)), 40, 36) + outer(1:40, 1:36, "*") / 4
  every <- cbind(rep(seq_len(40), 36), rep(seq_len(36), each = 40))
  for (wind in list(c(1, 0.3), c(-0.2, -1), c(0.7, -0.7))) {
    within <- c(3L, 38L, 1L, 30L)
    whole <- pelmarok:::separation_depth(z, 10, wind, every[, 1], every[, 2], 25L, within)
    expect_gt(sum(whole > 0), 40)
    chunks <- split(seq_len(nrow(every)), (seq_len(nrow(every)) - 1) %/% 3)
    one_by_one <- unlist(lapply(chunks, function(i) {
      pelmarok:::separation_depth(z, 10, wind, every[i, 1], every[i, 2], 25L, within)
    }), use.names = FALSE)
    expect_identical(whole, one_by_one)
  }
})

test_that("gentle terrain is left alone: separation = TRUE gives today's flow to the bit", {
  # a hill whose steepest slope is 0.12
  hill <- half_width_hill(48, 48, 10, 12, 60)
  sites <- data.frame(x = c(150, 240, 330), y = 240)
  for (surface_layer in c(TRUE, FALSE)) {
    on <- modal_flow(hill, direction = c(270, 90), cell_size = 10, field = TRUE,
                     surface_layer = surface_layer)
    off <- modal_flow(hill, direction = c(270, 90), cell_size = 10, field = TRUE,
                      surface_layer = surface_layer, separation = FALSE)
    for (i in 1:2) expect_identical(on[[i]]$field, off[[i]]$field)
    # opposite winds mirror each other, up to the solve's tolerance; the
    # potential flow gives them alike cell by cell
    expect_equal(on[[2]]$field$speed[, 48:1], on[[1]]$field$speed, tolerance = 1e-3)
    if (!surface_layer) {
      expect_equal(on[[1]]$field$speed, on[[2]]$field$speed, tolerance = 1e-3)
    }
  }
  basis_on <- wind_basis(hill, sites, cell_size = 10)
  basis_off <- wind_basis(hill, sites, cell_size = 10, separation = FALSE)
  expect_identical(basis_on[c("u", "v")], basis_off[c("u", "v")])
  expect_identical(wind_map(hill, c(5, 7), c(80, 260), cell_size = 10),
                   wind_map(hill, c(5, 7), c(80, 260), cell_size = 10, separation = FALSE))
})

test_that("behind a steep ridge the lee is sheltered and the windward side unchanged", {
  ridge <- lee_ridge(60)
  flows <- modal_flow(ridge, direction = c(270, 90), cell_size = 10, field = TRUE)
  before <- modal_flow(ridge, direction = c(270, 90), cell_size = 10, field = TRUE,
                       separation = FALSE)
  speed <- flows[[1]]$field$speed[24, ]
  # the east flank is the lee of a wind from the west and the windward
  # side of one from the east; the envelope starts past the crest (column
  # 36) and is deeper than the 10 m of the wind from column 39
  depth <- pelmarok:::separation_depth(ridge, 10, c(1, 0), rep(24, 64), 1:64)
  expect_equal(min(which(depth > 0)), 36)
  lee <- which(depth > 10)
  expect_true(all(speed[lee] < 0.5 * flows[[2]]$field$speed[24, lee]))
  expect_true(all(speed[depth > 0] < before[[1]]$field$speed[24, depth > 0]))
  # the windward flank and the crest are today's flow, to the bit
  windward <- 15:35
  expect_identical(speed[windward], before[[1]]$field$speed[24, windward])
  # and the ridge is symmetric: each wind's lee is the mirror of the other's
  expect_equal(rev(flows[[2]]$field$speed[24, ]), speed, tolerance = 1e-3)
})

test_that("a sheltered point gets the flow solved over the terrain, sampled under the envelope", {
  ridge <- lee_ridge(60)
  site <- c(405, 240)
  z <- 10
  depth <- pelmarok:::separation_depth(ridge, 10, c(1, 0), 24, 41)
  expect_gt(depth, 0)
  lowered <- max(z - depth, 10 * 0.03)
  at <- function(height, separation, surface_layer) {
    modal_flow(ridge, direction = 270, cell_size = 10, site = site, height = height,
               separation = separation, surface_layer = surface_layer)$wind
  }
  # potential flow: sampled at the lowered height itself
  expect_equal(at(z, TRUE, FALSE), at(lowered, FALSE, FALSE), tolerance = 1e-12)
  # surface layer: between two heights of the ladder, close to it
  expect_equal(at(z, TRUE, TRUE)[["speed"]], at(lowered, FALSE, TRUE)[["speed"]],
               tolerance = 0.02)
  # targets, the site and the field agree at the cell's centre
  targets <- data.frame(x = site[1], y = 235, height = z)
  field <- modal_flow(ridge, direction = 270, cell_size = 10, field = TRUE)$field
  expect_equal(modal_flow(ridge, direction = 270, cell_size = 10, targets = targets)$wind$speed,
               field$speed[24, 41], tolerance = 1e-12)
})

test_that("tiles see the envelope one solve sees", {
  # the envelope of a 40 m drop is 24 cells long, within the halo
  ridge <- lee_ridge(40, 40)
  ridge <- rbind(ridge, ridge)
  whole <- modal_flow(ridge, direction = 250, speed = 1, cell_size = 10, field = TRUE)$field$speed
  tiled <- modal_flow(ridge, direction = 250, speed = 1, cell_size = 10, field = TRUE,
                      tile_size = 64, tile_halo = 32)$field$speed
  plain <- modal_flow(ridge, direction = 250, speed = 1, cell_size = 10, field = TRUE,
                      separation = FALSE, tile_size = 64, tile_halo = 32)$field$speed
  whole_plain <- modal_flow(ridge, direction = 250, speed = 1, cell_size = 10, field = TRUE,
                            separation = FALSE)$field$speed
  # the tiles' own error (about 0.01 with these small tiles), no more
  expect_lt(max(abs(tiled - whole)), max(abs(plain - whole_plain)) + 1e-3)
  expect_gt(max(abs(tiled - plain)), 0.1)
})

test_that("maps and site winds take each side's own flow over steep terrain", {
  ridge <- lee_ridge(60)
  cells <- data.frame(site = c("west flank", "east flank"), x = c(235, 405), y = 235)
  basis <- wind_basis(ridge, cells, cell_size = 10)
  expect_length(basis$iterations, 4)
  map <- wind_map(ridge, speed = c(1, 1), direction = c(270, 90), cell_size = 10, hours = TRUE)
  flows <- modal_flow(ridge, direction = c(270, 90), speed = 1, cell_size = 10, field = TRUE)
  for (i in 1:2) expect_equal(map[, , i], flows[[i]]$field$speed, tolerance = 1e-12)
  # the map at the cells' centres is site_wind() of the basis there
  speeds <- site_wind(basis, speed = c(1, 1, 1), direction = c(270, 90, 225))
  in_map <- wind_map(ridge, speed = c(1, 1, 1), direction = c(270, 90, 225), cell_size = 10,
                     hours = TRUE)
  expect_equal(unname(speeds), rbind(in_map[24, c(24, 41), 1], in_map[24, c(24, 41), 2],
                                     in_map[24, c(24, 41), 3]), tolerance = 1e-12)
  # the lee of each wind is slower than its windward side
  expect_lt(speeds[1, 2], speeds[2, 2])
  expect_lt(speeds[2, 1], speeds[1, 1])
})

test_that("separation must be TRUE or FALSE", {
  expect_error(modal_flow(lee_ridge(10), cell_size = 10, separation = NA),
               class = "pelmarok_error_argument")
})
