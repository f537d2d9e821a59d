# Times landcover_roughness() on a WorldCover-coded class raster on disk of
# size x size cells (1-byte GeoTIFF, written here block by block with every
# cell's class drawn at random from the 11 classes, so no block is cheaper
# than another), converted to a GeoTIFF of z0 and d, and on a class matrix
# in memory of a tenth of the cells. Reports elapsed and CPU seconds and
# checks a window of the result against the table.
#   Rscript bench/landcover.R [size] [library] [folder]
args <- commandArgs(TRUE)
size <- if (length(args) >= 1) as.integer(args[1]) else 10000L
if (length(args) >= 2) .libPaths(c(args[2], .libPaths()))
folder <- if (length(args) >= 3) args[3] else tempdir()
library(pelmarok)

codes <- landcover_table("worldcover")$class
classes_file <- file.path(folder, sprintf("landcover-classes-%d.tif", size))
set.seed(1)
template <- terra::rast(nrows = size, ncols = size, xmin = 0, xmax = 10 * size, ymin = 0,
                        ymax = 10 * size, crs = "EPSG:32633")
made <- system.time({
  blocks <- terra::writeStart(template, classes_file, overwrite = TRUE, datatype = "INT1U")
  for (i in seq_len(blocks$n)) {
    terra::writeValues(template, sample(codes, blocks$nrows[i] * size, replace = TRUE),
                       blocks$row[i], blocks$nrows[i])
  }
  terra::writeStop(template)
})
classes <- terra::rast(classes_file)
cat(sprintf("class raster %d x %d on disk (%.0f MB) made in %.1f s\n", size, size,
            file.size(classes_file) / 2^20, made[["elapsed"]]))

out_file <- file.path(folder, sprintf("landcover-roughness-%d.tif", size))
timing <- system.time(surface <- landcover_roughness(classes, filename = out_file,
                                                     overwrite = TRUE))
cat(sprintf("raster on disk -> GeoTIFF of z0 and d (%.0f MB): %.1f s elapsed, %.1f s CPU\n",
            file.size(out_file) / 2^20, timing[["elapsed"]],
            timing[["user.self"]] + timing[["sys.self"]]))

# a window in the middle, against the table
window <- terra::ext(classes, cells = terra::cellFromRowCol(classes, size %/% 2 + 0:99,
                                                            size %/% 2 + 0:99))
got <- terra::values(terra::crop(surface, window))
want <- landcover_table("worldcover")
row <- match(terra::values(terra::crop(classes, window)), want$class)
stopifnot(identical(got[, "z0"], want$z0[row]), identical(got[, "d"], want$d[row]))

side <- round(size / sqrt(10))
m <- matrix(sample(codes, side * side, replace = TRUE), side, side)
timing <- system.time(surface <- landcover_roughness(m))
cat(sprintf("matrix %d x %d in memory: %.2f s elapsed\n", side, side, timing[["elapsed"]]))
unlink(c(classes_file, out_file))
