# A DEM of hills of four widths (2 to 22 cells at half height, rms slope
# 0.08) on a 1.5 % regional slope, 224 x 192 cells of 10 m: big enough for
# tiles of 64 cells with room for seams, small enough to solve whole in a
# second.
tile_test_dem <- function() {
  set.seed(4)
  n_rows <- 224
  n_cols <- 192
  z <- matrix(0, n_rows, n_cols)
  for (width in c(1, 2, 4.4, 8.8)) {
    for (k in seq_len(max(2, round(4000 / width^2 / 16)))) {
      r <- runif(1, 1, n_rows)
      c <- runif(1, 1, n_cols)
      z <- z + runif(1, 0.5, 1.5) * width *
        outer(exp(-(seq_len(n_rows) - r)^2 / (2 * width^2)), exp(-(seq_len(n_cols) - c)^2 / (2 * width^2)))
    }
  }
  slope_east <- (z[, c(2:n_cols, n_cols)] - z[, c(1, 1:(n_cols - 1))]) / 20
  slope_north <- (z[c(2:n_rows, n_rows), ] - z[c(1, 1:(n_rows - 1)), ]) / 20
  z <- z * 0.08 / sqrt(mean(slope_east^2 + slope_north^2))
  z + outer(seq_len(n_rows), seq_len(n_cols), function(i, j) 0.15 * i + 0.06 * j)
}

# Largest change of a one-cell step of `tiled` against the same step of
# `whole`, along rows and columns: a seam between tiles shows up here.
worst_seam_jump <- function(tiled, whole) {
  max(abs(diff(tiled) - diff(whole)), abs(diff(t(tiled)) - diff(t(whole))))
}

# A matrix DEM as a GeoTIFF of 8-byte floats, north-up, 10 m cells.
dem_file <- function(z, path = tempfile(fileext = ".tif")) {
  r <- terra::rast(nrows = nrow(z), ncols = ncol(z), xmin = 0, xmax = 10 * ncol(z), ymin = 0,
                   ymax = 10 * nrow(z), crs = "EPSG:32633", vals = as.vector(t(z[nrow(z):1, ])))
  terra::writeRaster(r, path, datatype = "FLT8S", overwrite = TRUE)
  path
}
