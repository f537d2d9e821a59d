# Land cover to roughness length and displacement height.

# The roughness lengths of the Davenport classes as revised by Wieringa,
# as published: the shipped tables must take theirs from these.
davenport_z0 <- c(0.0002, 0.005, 0.03, 0.1, 0.25, 0.5, 1, 2)

test_that("every class of every shipped table maps to its published roughness and d = 2h/3", {
  sizes <- c(worldcover = 11, corine = 44, nlcd = 16)
  for (name in names(sizes)) {
    table <- landcover_table(name)
    expect_equal(nrow(table), sizes[[name]], label = name)
    expect_false(anyDuplicated(table$class) > 0, label = name)
    expect_identical(table$z0, davenport_z0[table$roughness_class], label = name)
    expect_identical(table$d, 2 * table$canopy_height / 3, label = name)
    # no canopy over water, ice, sand, rock or bare ground
    expect_true(all(table$d[table$roughness_class <= 2 & table$canopy_height == 0] == 0))

    # all classes in one map, in a shape that shows the orientation is kept
    codes <- matrix(rev(table$class), ncol = 1)
    surface <- landcover_roughness(codes, table = name)
    row <- match(codes, table$class)
    expect_identical(surface$z0, matrix(table$z0[row], ncol = 1), label = name)
    expect_identical(surface$d, matrix(table$d[row], ncol = 1), label = name)
  }
  # CORINE's raster grid codes 1-44 are the same classes as the 3-digit codes
  corine <- landcover_table("corine")
  expect_identical(corine$grid_code, 1:44)
  expect_identical(landcover_roughness(matrix(1:44, 4), "corine"),
                   landcover_roughness(matrix(corine$class, 4), "corine"))
  expect_identical(corine$label[corine$class == 312], "Coniferous forest")
  expect_identical(landcover_table("nlcd")$class,
                   c(11L, 12L, 21L, 22L, 23L, 24L, 31L, 41L, 42L, 43L, 52L, 71L, 81L, 82L, 90L, 95L))
  expect_identical(landcover_table("worldcover")$class,
                   c(10L, 20L, 30L, 40L, 50L, 60L, 70L, 80L, 90L, 95L, 100L))
})

test_that("a table of one's own is used as given, d left out meaning 0", {
  x <- matrix(c(7, 3, 3, 7, 5, 3), 2, dimnames = list(c("s", "n"), NULL))
  mine <- data.frame(class = c(3L, 5L, 7L), z0 = c(0.01, 0.2, 0.9), d = c(0, 1, 14))
  surface <- landcover_roughness(x, table = mine)
  expect_identical(surface$z0, matrix(c(0.9, 0.01, 0.01, 0.9, 0.2, 0.01), 2, dimnames = dimnames(x)))
  expect_identical(surface$d, matrix(c(14, 0, 0, 14, 1, 0), 2, dimnames = dimnames(x)))
  expect_identical(landcover_roughness(x, table = mine[c("class", "z0")])$d,
                   matrix(0, 2, 3, dimnames = dimnames(x)))

  cases <- list(
    list(mine[c("class", "d")], "no column `z0`"),
    list(mine[0, ], "has no rows"),
    list(transform(mine, class = c(3, 3, 7)), "gives class 3 more than once"),
    list(transform(mine, class = c("a", "b", "c")), "finite numbers in its `class` column"),
    list(transform(mine, z0 = c(0.01, 0, 1)), "positive finite roughness lengths .*row 2 is 0"),
    list(transform(mine, d = c(0, -1, 0)), "displacement heights of at least 0 .*row 2 is -1"),
    list("worldcovr", "must be one of \"worldcover\", \"corine\", \"nlcd\""),
    list(list(class = 3, z0 = 1), "data frame with columns")
  )
  for (case in cases) {
    expect_refusal(landcover_roughness(x, table = case[[1]]), case[[2]], arg = "table",
                   label = case[[2]])
  }
})

test_that("classes outside the table are refused, all listed; missing cells stay NA with advice", {
  x <- matrix(c(10, 12, 30, 44, 10, 12), 2)
  e <- expect_refusal(landcover_roughness(x), "has 2 classes that the \"worldcover\" table lacks: 12, 44",
                      arg = "x", class = "pelmarok_error_landcover_class")
  # all of them CORINE grid codes: the hint says so
  expect_match(flat_message(e), "classes of the \"corine\" table")
  expect_refusal(landcover_roughness(matrix(c(10, 10.4, 30), 1)), "lacks: 10.4 .* method = \"near\"",
                 arg = "x")
  expect_refusal(landcover_roughness(matrix(c(12, 48), 1), "corine"),
                 "lacks: 48 .* no-data code of the CORINE raster", arg = "x")
  mine <- data.frame(class = 1:2, z0 = c(0.1, 0.2))
  expect_refusal(landcover_roughness(matrix(c(1, 9), 1), mine), "class that the table given lacks: 9")

  x <- matrix(c(10, NA, 80, NaN), 2)
  expect_warning(surface <- landcover_roughness(x), class = "pelmarok_warning_missing_cells",
                 regexp = "2 cells without a class")
  expect_identical(surface$z0, matrix(c(1, NA, 0.0002, NA), 2))
  expect_identical(is.na(surface$d), is.na(x))
})

test_that("a raster converts block by block to the matrix's values, in memory or in a file", {
  skip_if_not_installed("terra")
  codes <- matrix(c(10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 100, 10), 6, 8)
  # terra rasters are north-up: the matrix's row 1 (south) is the raster's last row
  classes <- terra::rast(codes[6:1, ], extent = terra::ext(0, 80, 0, 60), crs = "EPSG:32633")
  expected <- landcover_roughness(codes)
  old <- terra::terraOptions(print = FALSE)
  terra::terraOptions(steps = 3, progress = 0)
  on.exit(terra::terraOptions(steps = 0, progress = old$progress), add = TRUE)

  in_memory <- landcover_roughness(classes)
  file <- tempfile(fileext = ".tif")
  on.exit(unlink(file), add = TRUE)
  on_disk_classes <- terra::writeRaster(classes, tempfile(fileext = ".tif"), datatype = "INT1U")
  on_disk <- landcover_roughness(on_disk_classes, filename = file)
  for (surface in list(in_memory, on_disk)) {
    expect_identical(names(surface), c("z0", "d"))
    expect_true(terra::compareGeom(surface, classes))
    expect_identical(terra::as.matrix(surface[["z0"]], wide = TRUE)[6:1, ], expected$z0)
    expect_identical(terra::as.matrix(surface[["d"]], wide = TRUE)[6:1, ], expected$d)
  }
  expect_identical(normalizePath(terra::sources(on_disk)), normalizePath(file))

  # a class the table lacks in the first block and another in the last:
  # both listed, and no file left behind
  classes[1] <- 11
  classes[terra::ncell(classes)] <- 250
  unlink(file)
  expect_refusal(landcover_roughness(classes, filename = file), "lacks: 11, 250", arg = "x")
  expect_false(file.exists(file))

  classes_file <- terra::sources(on_disk_classes)
  expect_refusal(landcover_roughness(on_disk_classes, filename = classes_file, overwrite = TRUE),
                 "is the file `x` is read from", arg = "filename")
  expect_identical(terra::as.matrix(terra::rast(classes_file), wide = TRUE)[6:1, ], codes)
  expect_refusal(landcover_roughness(c(classes, classes)), "single layer", arg = "x")
  expect_refusal(landcover_roughness(terra::rast(classes)), "without values", arg = "x")
  expect_refusal(landcover_roughness(codes, filename = file), "for a raster `x`", arg = "filename")
  expect_refusal(landcover_roughness(matrix("10", 2, 2)), "numeric matrix of class codes", arg = "x")
})
