# A DEM resampled bilinearly from a coarser grid (a 1 km or 90 m product
# projected to 50 m) is made of flat facets: between the source grid's
# lines its second differences vanish, and all its curvature sits in kinks
# on those lines. The flow sees the kinks, and the surface layer sharpens
# them, so the wind map shows the source grid as stripes. Such a DEM is
# told from a natural one by where its curvature lies.
#
# In a band of rows, each column's mean |second difference| along the rows
# is a profile across the map; on natural terrain it is much the same in
# every column, on a resampled DEM it is near zero except at the kink
# columns. The share of the curvature in the quietest 40 % of the columns
# measures this: 0.3 to 0.75 on natural and cubic-resampled DEMs (volcano,
# terra's elev.tif), under 0.15 on DEMs resampled bilinearly to 2.5 or
# more cells per source cell. Heights rounded to whole metres after the
# resampling hide the facets when their kinks are under a metre or so;
# such a DEM is not told.
# Columns where most of the band does not slope (water, flat ground) are
# left out, so that a lake or a flat plain does not look like a facet, and
# so are blocks of nearly no curvature. The same is done down the columns,
# and the DEM is taken as resampled only when the medians over all blocks
# are low both ways.

# Rows of a band, columns of a block of it, and the share below which a
# DEM counts as resampled. Blocks keep the comparison local: a band that
# crosses both rugged land and a smooth plain (or a gap filled smoothly by
# fill_gaps()) would otherwise find the plain's columns quiet.
resampled_band_rows <- 16L
resampled_block_cols <- 32L
resampled_share <- 0.15
resampled_min_blocks <- 16L

# For a band of rows (a matrix of `resampled_band_rows` rows), per block of
# its columns: the share of the block's curvature along the rows in its
# quietest 40 % of columns, its columns per kink (NA where a block has too
# few sloping columns to tell, or no kinks) and its mean curvature.
curvature_shares <- function(band) {
  m <- ncol(band)
  ahead <- band[, 3:m, drop = FALSE]
  behind <- band[, 1:(m - 2L), drop = FALSE]
  curvature <- colMeans(abs(ahead - 2 * band[, 2:(m - 1L), drop = FALSE] + behind))
  sloping <- colSums(ahead != behind) >= nrow(band) / 2
  block <- (seq_along(curvature) - 1L) %/% resampled_block_cols
  shares <- vapply(split(seq_along(curvature), block), function(at) {
    profile <- curvature[at][sloping[at]]
    if (length(profile) < 8L || sum(profile) == 0) return(c(NA_real_, NA_real_, 0))
    quiet <- sort(profile)[seq_len(ceiling(0.4 * length(profile)))]
    kinks <- sum(rle(profile > 0.5 * mean(profile))$values)
    c(mean(quiet) / mean(profile), if (kinks > 0) length(profile) / kinks else NA_real_,
      mean(profile))
  }, numeric(3))
  t(shares)
}

# The evidence of a grid or of a band of one: per block of each band of
# rows and of each band of columns, a row of (share, cells per kink, mean
# curvature, direction: 1 along the rows, 2 down the columns).
resampled_evidence <- function(z) {
  n <- resampled_band_rows
  along <- if (ncol(z) >= 10L && nrow(z) >= n) {
    lapply(seq.int(1L, nrow(z) - n + 1L, by = n), function(r0) {
      cbind(curvature_shares(z[r0:(r0 + n - 1L), , drop = FALSE]), 1)
    })
  }
  down <- if (nrow(z) >= 10L && ncol(z) >= n) {
    lapply(seq.int(1L, ncol(z) - n + 1L, by = n), function(c0) {
      cbind(curvature_shares(t(z[, c0:(c0 + n - 1L), drop = FALSE])), 2)
    })
  }
  do.call(rbind, c(list(matrix(numeric(0), 0, 4)), along, down))
}

# Warns, once per call, when the evidence gathered from a DEM says it was
# resampled bilinearly from a coarser grid.
warn_if_resampled <- function(evidence, dx) {
  # Blocks whose curvature is a hundredth of the map's strongest or less
  # (the far tails of smooth hills, nearly flat plains) say nothing about
  # the map's finest scales: their quiet columns are merely the flatter ones.
  evidence <- evidence[!is.na(evidence[, 1]), , drop = FALSE]
  strong <- evidence[, 3] >= 0.01 * max(evidence[, 3], 0)
  evidence <- evidence[strong, , drop = FALSE]
  # and a verdict needs blocks enough both ways: on a small map one smooth
  # hill's flanks, whose curvature fades across a block, would decide it
  shares <- vapply(1:2, function(d) {
    along <- evidence[evidence[, 4] == d, 1]
    if (length(along) < resampled_min_blocks) NA_real_ else stats::median(along)
  }, numeric(1))
  if (anyNA(shares) || any(shares >= resampled_share)) return(invisible(FALSE))
  if (!first_in_call("resampled_terrain")) return(invisible(TRUE))
  factor <- round(stats::median(evidence[evidence[, 1] < resampled_share, 2], na.rm = TRUE))
  source <- if (is.finite(factor) && factor > 1) {
    sprintf(" from a grid about %d times coarser (cells of about %s m)", factor,
            format(signif(factor * dx, 2)))
  } else {
    " from a coarser grid"
  }
  warn_plain(sprintf(paste0(
    "`terrain` looks resampled bilinearly%s: it is flat between that grid's lines and ",
    "kinked on them, and the wind over it shows the kinks as stripes."), source),
    hint = paste0(
      "Resample the source DEM with method = \"cubic\" (terra::project() or terra::resample()), ",
      "or smooth this one to the source's resolution, for example with terra::focal()."),
    class = "pelmarok_warning_resampled_terrain")
  invisible(TRUE)
}
