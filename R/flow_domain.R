# The solver's domain of a DEM that is read by windows: what
# terrain_domain() builds from a whole grid (the regional trend taken out,
# the edges continued into a faded margin), built window by window.

# One pass over the DEM in bands of rows: every cell is checked (gaps,
# heights, slopes) and the sums of the regional trend are gathered. Returns a source
# whose windows are windows of the domain (see read_window()), with the
# offsets of the user's grid in it and the plane's slopes.
domain_source <- function(source) {
  dims <- grid_dims(source)
  band_rows <- max(1L, as.integer(2^23 %/% dims[2]))
  row_sums <- numeric(dims[1])
  col_sums <- numeric(dims[2])
  west <- numeric(dims[1])
  east <- numeric(dims[1])
  squares <- 0
  evidence <- NULL
  shift <- NULL
  south <- NULL
  north <- NULL
  missing <- 0
  previous <- NULL
  for (r0 in seq(1L, dims[1], by = band_rows)) {
    r1 <- min(dims[1], r0 + band_rows - 1L)
    band <- read_window(source, c(r0, r1), c(1L, dims[2]))
    if (anyNA(band)) {
      missing <- missing + sum(is.na(band))
      next
    }
    if (missing == 0) {
      # with one row of the band before, for the slopes across the seam
      check_terrain_range(source, rbind(previous, band), first_row = r0 - NROW(previous))
      evidence <- rbind(evidence, resampled_evidence(band))
    }
    # the sums that trend_sums() takes of a whole grid
    if (is.null(shift)) {
      shift <- band[1, 1]
      south <- band[1, ]
    }
    row_sums[r0:r1] <- rowSums(band)
    col_sums <- col_sums + colSums(band)
    squares <- squares + sum((band - shift)^2)
    west[r0:r1] <- band[, 1]
    east[r0:r1] <- band[, dims[2]]
    north <- band[nrow(band), ]
    previous <- band[nrow(band), , drop = FALSE]
  }
  if (missing > 0) stop_missing_cells("terrain", missing)
  warn_if_resampled(evidence, source$dx)
  trend <- regional_trend(list(dims = dims, row_sums = row_sums, col_sums = col_sums,
                               shift = shift, squares = squares, south = south, north = north,
                               west = west, east = east), source$dx)
  rows <- margin_layout(dims[1])
  cols <- margin_layout(dims[2])
  list(kind = "domain", source = source, dims = c(length(rows$source), length(cols$source)),
       dx = source$dx, rows = rows, cols = cols, row_offset = rows$offset,
       col_offset = cols$offset, trend = trend, slope = trend$slope)
}

# Rows r[1]..r[2] and columns c[1]..c[2] of the domain.
read_domain_window <- function(domain, rows, cols) {
  src_r <- domain$rows$source[rows[1]:rows[2]]
  src_c <- domain$cols$source[cols[1]:cols[2]]
  block <- read_window(domain$source, range(src_r), range(src_c))
  block <- block[src_r - min(src_r) + 1L, src_c - min(src_c) + 1L, drop = FALSE]
  trend <- domain$trend
  plane <- trend$mean + outer(trend$row_terms[src_r], trend$col_terms[src_c], "+")
  (block - plane) * outer(domain$rows$weight[rows[1]:rows[2]], domain$cols$weight[cols[1]:cols[2]])
}
