test_that("a wind basis prints each site's speed for unit winds, not the raw list", {
  flat <- matrix(0, 16, 16)
  sites <- data.frame(site = c("west", "east"), x = c(45, 115), y = c(80, 80))
  basis <- wind_basis(flat, sites, modal_setup(), cell_size = 10)
  shown <- capture.output(print(basis))
  expect_match(shown[1], "Wind basis of 2 sites at 10 m above the terrain")
  # flat land at the reference height: the background speed itself
  expect_match(shown, "^ *west +45 +80 +1 +1$", all = FALSE)
  expect_false(any(grepl("$u", shown, fixed = TRUE)))
  expect_output(shown <- withVisible(print(basis)), "Wind basis")
  expect_false(shown$visible)

  # a hill speeds the crest up for winds from every side, alike by symmetry
  # (two solves: without the lee envelope, which this steep hill would set
  # off, the reversed winds are the negated ones)
  xy <- expand.grid(x = 1:32, y = 1:32)
  hill <- matrix(20 * exp(-((xy$x - 16.5)^2 + (xy$y - 16.5)^2) / 30), 32, 32)
  crest <- wind_basis(hill, data.frame(x = 165, y = 165), modal_setup(), cell_size = 10,
                      separation = FALSE)
  speeds <- sqrt(crest$u^2 + crest$v^2)
  expect_true(all(speeds > 1.05))
  expect_equal(speeds[1, ], rep(speeds[1, 1], 4), tolerance = 1e-6)
  expect_output(print(crest, n = 1), sprintf("E_W\\n *1 +165 +165 +%s", format(speeds[1, 2], digits = 3)))
  # coordinates in full, whatever the digits of the speeds
  far <- wind_basis(hill, data.frame(x = 500165, y = 6000165), modal_setup(), cell_size = 10, x0 = 500005,
                    y0 = 6000005)
  expect_output(print(far), "500165 +6000165")
  # and round ones that print() would give as powers of ten
  round_xy <- structure(list(u = rbind(c(1, 0, -1, 0), c(1, 0, -1, 0)), v = matrix(0, 2, 4),
                             x = c(70000, 80000), y = c(80000, 1e5)), class = "wind_basis")
  shown <- capture.output(print(round_xy))
  expect_match(shown, "^ *2 +80000 +100000 ", all = FALSE)
  expect_false(any(grepl("e+", shown, fixed = TRUE)))
  # a basis made by hand need not be symmetric: four speeds
  expect_output(print(structure(list(u = rbind(c(1, 0, -2, 0)), v = rbind(c(0, 1, 0, -1))),
                                class = "wind_basis")),
                "from_N from_E from_S from_W\\n *1 +1 +2 +1 +1")
})
