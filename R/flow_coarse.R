# The coarse levels of a tiled flow: the terrain low-passed and made
# `factor` times coarser, level by level.
#
# A coarse cell is the mean of the factor x factor fine cells it covers
# (the last row and column of blocks repeat the DEM's edge cells), and the
# coarse grid is then smoothed once by a 1-2-1 filter along each axis. The
# block mean alone would fold the fine terrain's waves of two to four
# coarse cells onto longer ones; the filter takes out most of what is left
# near the coarse grid's own resolution, which it cannot carry. Only the
# difference of two coarse solves of this terrain reaches the result, so
# what matters is that both see the same terrain, not its finest detail.

# Level 2 from the domain of the user's terrain, read in bands of whole
# rows: the DEM may not fit memory.
coarse_terrain_from_source <- function(source, factor) {
  dims <- grid_dims(source)
  band_rows <- factor * max(1L, as.integer(2^23 %/% (factor * dims[2])))
  coarse <- matrix(0, ceiling(dims[1] / factor), ceiling(dims[2] / factor))
  for (r0 in seq(1L, dims[1], by = band_rows)) {
    r1 <- min(dims[1], r0 + band_rows - 1L)
    rows <- coarse_range(r0, r1, factor)
    coarse[rows[1]:rows[2], ] <- block_mean(read_window(source, c(r0, r1), c(1L, dims[2])), factor)
  }
  smooth_121(coarse)
}

# The next level from a level already in memory.
coarse_terrain <- function(values, factor) smooth_121(block_mean(values, factor))

# Means of factor x factor blocks; a partial block at the end repeats the
# last row or column.
block_mean <- function(z, factor) {
  pad <- function(n) c(seq_len(n), rep(n, (-n) %% factor))
  z <- z[pad(nrow(z)), pad(ncol(z)), drop = FALSE]
  n_rows <- nrow(z) %/% factor
  n_cols <- ncol(z) %/% factor
  rows <- matrix(colSums(matrix(z, factor)), n_rows)             # n_rows x fine columns
  cols <- matrix(colSums(matrix(t(rows), factor)), n_cols)        # n_cols x n_rows
  t(cols) / (factor * factor)
}

# One pass of the 1-2-1 filter along each axis, edges repeated.
smooth_121 <- function(z) {
  along_rows <- function(m) {
    n <- nrow(m)
    if (n < 3) return(m)
    (m[c(1L, seq_len(n - 1L)), , drop = FALSE] + 2 * m + m[c(2:n, n), , drop = FALSE]) / 4
  }
  t(along_rows(t(along_rows(z))))
}
