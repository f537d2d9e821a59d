# The .tab histogram and the .wrg resource grid as text files.

tab_text <- function(...) {
  file <- tempfile(fileext = ".tab")
  writeLines(c(...), file)
  file
}

test_that("a histogram written to .tab reads back identical, for common sector counts", {
  set.seed(11)
  speed <- stats::rweibull(3000, 2, 7)
  direction <- stats::runif(3000, 0, 360)
  for (n in c(8, 12, 16, 36)) {
    h <- wind_histogram(speed, direction, n_sectors = n, bin_width = 0.5, direction_offset = 2.5,
                        header = "mast M1, 2025", latitude = -36.876543, longitude = 174.7654321,
                        height = 42.5)
    # shares with repeating decimals need all 17 digits to come back exactly
    h$bin_values <- 1000 * sweep(h$bin_values, 2, pmax(colSums(h$bin_values), 1), "/")
    h$sector_values <- 100 * h$sector_values / sum(h$sector_values)
    file <- tempfile(fileext = ".tab")
    write_tab(h, file)
    expect_identical(read_tab(file), h, label = paste(n, "sectors"))
    # and what was read writes the same file again
    again <- tempfile(fileext = ".tab")
    write_tab(read_tab(file), again)
    expect_identical(readLines(again), readLines(file))
  }
  expect_refusal(write_tab(h, file), "exists already", arg = "file")
  expect_refusal(write_tab(wind_histogram(1, 1), tempfile()), "`x` has no latitude",
                 arg = "latitude")
  # a climate of a series writes its histogram, with the position given here
  climate <- wind_climate(speed, direction, n_sectors = 8)
  file <- tempfile(fileext = ".tab")
  write_tab(climate, file, header = "from a series", latitude = 1, longitude = 2, height = 3,
            frequencies = "as_is")
  back <- read_tab(file)
  expect_identical(back$bin_values, attr(climate, "histogram")$bin_values)
  expect_identical(c(back$latitude, back$longitude, back$height), c(1, 2, 3))
  expect_identical(back$header, "from a series")
})

test_that("counts are written in per cent and per mille, and read back to the same climate", {
  set.seed(12)
  speed <- stats::rweibull(2000, 2, 7)
  direction <- stats::runif(2000, 0, 360)
  # a sector without wind keeps a column of zeros
  direction[direction >= 337.5 | direction < 22.5] <- 180
  counts <- wind_histogram(speed, direction, n_sectors = 8, latitude = 0, longitude = 0,
                           height = 10)
  file <- tempfile(fileext = ".tab")
  write_tab(counts, file)
  shares <- read_tab(file)
  expect_equal(shares$sector_values, 100 * counts$sector_values / 2000, tolerance = 1e-15)
  bins <- sweep(counts$bin_values, 2, pmax(colSums(counts$bin_values), 1), "/")
  expect_equal(shares$bin_values, 1000 * bins, tolerance = 1e-15)
  expect_identical(shares$bin_values[, 1], rep(0, nrow(bins)))
  expect_equal(wind_climate(shares)[, c("frequency", "A", "k")],
               wind_climate(counts)[, c("frequency", "A", "k")], tolerance = 1e-13)
  # per cent and per mille are written as they are, so the file comes back
  again <- tempfile(fileext = ".tab")
  write_tab(shares, again)
  expect_identical(readLines(again), readLines(file))
  expect_identical(read_tab(again), shares)
  expect_refusal(write_tab(counts, tempfile(), frequencies = "permille"), "must be one of",
                 arg = "frequencies")
})

test_that("the variants in circulation read alike: comments, commas, per cent or per mille", {
  per_mille <- tab_text(
    "Station X  (per mille)",
    "# position and height",
    "-36.9 174.8 10.0",
    "4 1.0 0.0",
    "250 300 250 200   # sector frequencies",
    "",
    "1.0 100 50 200 100",
    "2.0 400 300 500 400",
    "3.0 300 400 200 300",
    "4.0 200 250 100 200")
  per_cent <- tab_text(
    "Station X (per cent, commas, speeds in dm/s)",
    "-36.9, 174.8, 10.0",
    "4, 0.1, 0.0",
    "25, 30, 25, 20",
    "10, 10, 5, 20, 10",
    "20, 40, 30, 50, 40",
    "30, 30, 40, 20, 30",
    "40, 20, 25, 10, 20")
  a <- read_tab(per_mille)
  b <- read_tab(per_cent)
  expect_identical(a$header, "Station X  (per mille)")
  expect_identical(a$sector_values, c(250, 300, 250, 200))
  expect_identical(b$speed_factor, 0.1)
  expect_equal(wind_climate(a)[, c("frequency", "A", "k")], wind_climate(b)[, c("frequency", "A", "k")],
               tolerance = 1e-12)
  expect_equal(wind_climate(a)$frequency, c(0.25, 0.3, 0.25, 0.2, 1))
})

test_that("a malformed .tab is refused with its line and what was expected", {
  head <- c("header", "1 2 3", "4 1 0", "25 25 25 25")
  cases <- list(
    list(lines = character(0), pattern = "line 1 .* should hold a header line, but the file is empty"),
    list(lines = c("h", "1 2"), pattern = "line 2 .* latitude, longitude and height \\(3 numbers\\), found 2"),
    list(lines = c("h", "1 2 3", "4.5 1 0"), pattern = "line 3 .* a whole number of sectors"),
    list(lines = c(head[1:3], "25 25 25"), pattern = "line 4 .* 4 sector frequencies \\(4 numbers\\), found 3"),
    list(lines = head, pattern = "line 5 .* speed bins, but the file ends"),
    list(lines = c(head, "1 1 1 1"), pattern = "line 5 .* a speed bin: its upper speed and 4 sector frequencies \\(5 numbers\\), found 4"),
    list(lines = c(head, "1 1 1 1 1", "1 1 1 1 1"), pattern = "line 6 .* above the previous one \\(1\\), not 1"),
    list(lines = c(head, "1 1 x 1 1"), pattern = "line 5 .* numbers, not \"x\""),
    list(lines = c(head, "1 1 -1 1 1"), pattern = "line 5 .* not negative"))
  for (case in cases) {
    expect_refusal(read_tab(tab_text(case$lines)), case$pattern, arg = "file",
                   class = "pelmarok_error_file", label = case$pattern)
  }
  expect_refusal(read_tab(file.path(tempdir(), "no-such.tab")), "does not exist", arg = "file")
})

test_that("a resource grid holds each cell's climate in its fixed scalings", {
  set.seed(4)
  climates <- lapply(1:6, function(i) {
    wind_climate(stats::rweibull(400, 2, 4 + i), stats::runif(400, 0, 360), n_sectors = 12)
  })
  cells <- climate_cells(climates, x = rep(c(1000, 1050, 1100), 2), y = rep(c(500, 550), each = 3),
                         elevation = 100 + 1:6, height = 80)
  file <- tempfile(fileext = ".wrg")
  write_wrg(cells, file)
  expect_identical(readLines(file)[1], "3 2 1000 500 50")
  back <- read_wrg(file)
  expect_identical(back$x, cells$x)
  expect_equal(back$A, round(cells$A, 2))
  expect_equal(back$power_density, round(cells$power_density, 1))
  expect_equal(back$frequency_3, round(cells$frequency_3 * 1000) / 1000)
  expect_equal(back$A_7, round(cells$A_7 * 10) / 10)
  expect_equal(back$k_12, round(cells$k_12 * 100) / 100)
  # the rounded grid writes the same file again
  again <- tempfile(fileext = ".wrg")
  write_wrg(back, again)
  expect_identical(readLines(again), readLines(file))
  expect_identical(attr(back, "cell_size"), 50)
})

test_that("write_wrg refuses cells that are not a full grid or lack values", {
  climate <- wind_climate(c(3, 5, 8, 11, 6, 7, 9, 4), seq(0, 315, by = 45), n_sectors = 2)
  cells <- climate_cells(list(climate, climate, climate), x = c(0, 10, 30), y = 0, elevation = 0,
                         height = 10)
  expect_refusal(write_wrg(cells, tempfile()), "not all 10 apart", arg = "cells")
  expect_refusal(write_wrg(cells[1, ], tempfile()), "needed for a grid of one cell",
                 arg = "cell_size")
  expect_match(readLines(write_wrg(cells[1, ], tempfile(), cell_size = 25))[1], "^1 1 0 0 25$")
  # a sector without hours has no fit: written as A = k = 0, not refused
  empty <- cells[1:2, ]
  empty$frequency_1[2] <- 0
  empty$A_1[2] <- NA
  empty$k_1[2] <- NA
  back <- read_wrg(write_wrg(empty, tempfile()))
  expect_identical(c(back$A_1[2], back$k_1[2]), c(0, 0))
  # a sector with hours but no fit is written so too, and said
  empty$frequency_1[2] <- 0.01
  expect_warning(back <- read_wrg(write_wrg(empty, tempfile())), "1 sector of cells had hours")
  expect_identical(c(back$A_1[2], back$k_1[2]), c(0, 0))
  cells$A_2[2] <- NA
  expect_refusal(write_wrg(cells[1:2, ], tempfile()), "no finite number in column `A_2` \\(row 2\\)",
                 arg = "cells")
  expect_refusal(write_wrg(cells[, 1:6], tempfile()), "per-sector columns", arg = "cells")
  expect_refusal(write_wrg(cells[1:2, -3], tempfile()), "has no column `elevation`", arg = "cells")
})
