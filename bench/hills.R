# Synthetic terrain for the tiled-flow benchmarks: Gaussian hills of several
# widths at seeded random positions, heights proportional to width, scaled
# to a given rms slope, on a gentle regional slope.
#
# Hills of many widths are what tiling has to get right: the narrow ones
# are solved inside a tile, the wide ones only by the coarser levels, and
# the ones in between cross the tiles' seams. The terrain is built by bands
# of rows, so a DEM larger than memory can be written to a file without
# ever being whole (write_hills_tif()); hills() gives a small one whole.
# The same seed gives the same terrain either way.

# The hills of an n_rows x n_cols grid of `dx` m cells: per hill its centre
# (row, col, 1-based cells), sigma (cells) and height before scaling. A
# hill of width w has sigma w / 2 and a height of 0.5 to 1.5 times w, and
# there are about half as many of each width as (4 w)^2 squares in the
# area. Draws are made in the same order as the generator the figures were
# first taken with, so the 10 m DEM is that DEM.
hill_set <- function(n_rows, n_cols, dx, widths, seed = 1) {
  set.seed(seed)
  area <- (n_rows * dx) * (n_cols * dx)
  out <- lapply(widths, function(w) {
    count <- max(2, round(0.5 * area / (w * 4)^2))
    draws <- vapply(seq_len(count), function(k) {
      c(runif(1, 1, n_rows), runif(1, 1, n_cols), runif(1, 0.5, 1.5) * w)
    }, numeric(3))
    data.frame(row = draws[1, ], col = draws[2, ], sigma = w / 2 / dx, height = draws[3, ])
  })
  do.call(rbind, out)
}

# Rows r0..r1 (all n_cols columns) of the sum of the hills, unscaled. Each
# hill is cut at four sigmas, as the first generator cut it.
hills_band <- function(hills, r0, r1, n_cols) {
  z <- matrix(0, r1 - r0 + 1L, n_cols)
  reach <- 4 * hills$sigma
  near <- which(floor(hills$row - reach) <= r1 & ceiling(hills$row + reach) >= r0)
  # plain vectors: a data frame's row costs more than a small hill's sum
  row <- hills$row
  col <- hills$col
  sigma <- hills$sigma
  height <- hills$height
  for (k in near) {
    s <- sigma[k]
    from <- max(r0, floor(row[k] - 4 * s))
    to <- min(r1, ceiling(row[k] + 4 * s))
    if (from > to) next
    r <- from:to
    c <- max(1, floor(col[k] - 4 * s)):min(n_cols, ceiling(col[k] + 4 * s))
    z[r - r0 + 1L, c] <- z[r - r0 + 1L, c] +
      height[k] * outer(exp(-(r - row[k])^2 / (2 * s^2)), exp(-(c - col[k])^2 / (2 * s^2)))
  }
  z
}

# The factor that brings the sum of the hills to an rms slope of `slope`
# (centred differences, edge cells repeated), read band by band.
hills_scale <- function(hills, n_rows, n_cols, dx, slope, band_rows = 512L) {
  total <- 0
  for (r0 in seq(1L, n_rows, by = band_rows)) {
    r1 <- min(n_rows, r0 + band_rows - 1L)
    # one row either side, for the differences across the band's edges
    a0 <- max(1L, r0 - 1L)
    a1 <- min(n_rows, r1 + 1L)
    z <- hills_band(hills, a0, a1, n_cols)
    rows <- (r0:r1) - a0 + 1L
    up <- pmin(rows + 1L, nrow(z))
    down <- pmax(rows - 1L, 1L)
    # at the grid's edges the difference spans one cell over 2 dx, as the
    # first generator took it
    gy <- (z[up, , drop = FALSE] - z[down, , drop = FALSE]) / (2 * dx)
    zb <- z[rows, , drop = FALSE]
    gx <- (zb[, c(2:n_cols, n_cols)] - zb[, c(1, 1:(n_cols - 1))]) / (2 * dx)
    total <- total + sum(gx^2) + sum(gy^2)
  }
  slope / sqrt(total / (as.double(n_rows) * n_cols))
}

# The regional slope: rising `regional` m per m toward the east and half
# that toward the north (row index grows northward in the package's
# matrices, southward in a raster's rows; the sign does not matter here).
regional_plane <- function(r0, r1, n_cols, dx, regional) {
  outer((r0:r1) * dx * regional / 2, (1:n_cols) * dx * regional, "+")
}

# A whole DEM in memory, row 1 south as modal_flow() takes a matrix.
hills <- function(n, dx = 10, widths = c(80, 160, 350, 700, 1500), slope = 0.06,
                  regional = 0.005, seed = 1) {
  set <- hill_set(n, n, dx, widths, seed)
  scale <- hills_scale(set, n, n, dx, slope)
  hills_band(set, 1L, n, n) * scale + regional_plane(1L, n, n, dx, regional)
}

# The same terrain written to a float32 GeoTIFF band by band: two passes,
# the first for the slope's scale, the second to write. Returns the file.
write_hills_tif <- function(file, n, dx = 2, widths = c(20, 50, 120, 300, 1000), slope = 0.06,
                            regional = 0.005, seed = 1, band_rows = 256L) {
  set <- hill_set(n, n, dx, widths, seed)
  scale <- hills_scale(set, n, n, dx, slope, band_rows)
  # a projected reference system, metres, somewhere in central Europe
  r <- terra::rast(nrows = n, ncols = n, xmin = 500000, xmax = 500000 + n * dx,
                   ymin = 5000000, ymax = 5000000 + n * dx, crs = "EPSG:32632")
  terra::writeStart(r, file, overwrite = TRUE,
                    wopt = list(datatype = "FLT4S", names = "elevation"))
  for (r0 in seq(1L, n, by = band_rows)) {
    r1 <- min(n, r0 + band_rows - 1L)
    z <- hills_band(set, r0, r1, n) * scale + regional_plane(r0, r1, n, dx, regional)
    terra::writeValues(r, as.vector(t(z)), r0, r1 - r0 + 1L)
  }
  terra::writeStop(r)
  invisible(file)
}
