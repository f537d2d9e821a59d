# A real DEM made ready for the periodic flow solver, and the way back.
#
# The solver sees its grid as one period of an endless landscape. A real
# DEM is not periodic: its opposite edges differ, and on a regional slope
# they differ by the whole climb across the map. So before solving, the
# regional trend (a plane, see regional_trend.R) is taken out, the rest is
# continued past the map's edges and faded smoothly to zero, and the grid
# is enlarged to a size the FFT handles fast. After solving, only the
# user's own cells are sampled, and the wind is turned from the level
# plane's frame back into the world's (plane_to_world()): the background
# climbs the plane, and the hills' disturbance leans with it.

# Share of the map's width added as margin on each side, and the fewest
# margin cells. The fade's own slope disturbs the flow over a distance of
# about its width, so a wide, gentle fade keeps the interior clean.
margin_share <- 0.125
margin_min_cells <- 8L

# The prepared domain of a grid: the detrended terrain with its margin, as
# the routine takes it (`terrain`: row-major, the rows from the south; the
# routine reads it in place, so the solve holds no other copy), its rows
# and columns (`shape`), where the user's grid sits in it (`row_offset`,
# `col_offset`: user row i is domain row i + row_offset), the regional
# plane's slopes toward east and north (see plane_to_world()), and the
# cell size. With `periodic = TRUE` the grid is taken as it is. `shape`,
# when given, sets the domain's size instead of the margin rule (the tiled
# flow solves a tile's coarse window on the extent of the tile's own
# domain).
terrain_domain <- function(grid, periodic = FALSE, shape = NULL) {
  z <- grid$values
  if (periodic) {
    return(list(terrain = terrain_vector(grid), shape = dim(z), dx = grid$dx, row_offset = 0L,
                col_offset = 0L, slope = c(east = 0, north = 0), periodic = TRUE))
  }
  plane <- regional_trend(trend_sums(z), grid$dx)
  rows <- margin_layout(nrow(z), shape[1])
  cols <- margin_layout(ncol(z), shape[2])
  # Row by row, (z - plane) * (row weight * column weight), so that no
  # grid-sized temporary (the plane, the detrended map, the weights) is
  # left for the solve to run beside. Each row is a column of
  # the result, whose storage is then the routine's row-major order.
  col_terms <- plane$col_terms[cols$source]
  terrain <- vapply(seq_along(rows$source), function(i) {
    source <- rows$source[i]
    (z[source, cols$source] - (plane$mean + (plane$row_terms[source] + col_terms))) *
      (rows$weight[i] * cols$weight)
  }, numeric(length(cols$source)))
  dim(terrain) <- NULL
  list(terrain = terrain, shape = c(length(rows$source), length(cols$source)), dx = grid$dx,
       row_offset = rows$offset, col_offset = cols$offset, slope = plane$slope,
       periodic = FALSE)
}

# Size of the domain that terrain_domain() builds for an n_rows x n_cols
# grid: what the grid-derived modes and the cost depend on.
domain_shape <- function(n_rows, n_cols, periodic = FALSE) {
  if (periodic) return(c(n_rows, n_cols))
  c(length(margin_layout(n_rows)$source), length(margin_layout(n_cols)$source))
}

# One axis of the domain: n cells of the map, then a margin that wraps
# around to the map's other edge. Each margin cell copies the nearer map
# edge and is faded by a raised cosine that reaches zero halfway across
# the margin, where the fades from both edges meet.
margin_layout <- function(n, total = NULL) {
  if (is.null(total)) {
    total <- fft_friendly_size(n + 2L * max(margin_min_cells, as.integer(ceiling(margin_share * n))))
  }
  before <- (total - n) %/% 2L
  position <- seq_len(total) - before
  inside <- position >= 1L & position <= n
  # distances back to the last map cell and on to the first, across the wrap
  to_end <- (position - n) %% total
  to_start <- (1L - position) %% total
  nearer_end <- to_end <= to_start
  distance <- ifelse(nearer_end, to_end, to_start)
  half <- (total - n + 1) / 2
  weight <- ifelse(inside, 1, 0.5 * (1 + cos(pi * pmin(distance / half, 1))))
  source <- ifelse(inside, position, ifelse(nearer_end, n, 1L))
  list(source = as.integer(source), weight = weight, offset = as.integer(before))
}

# Smallest size at or above n whose only prime factors are 2, 3 and 5: the
# sizes at which the FFT of the preconditioner is fastest.
fft_friendly_size <- function(n) {
  repeat {
    m <- n
    for (p in c(2L, 3L, 5L)) while (m %% p == 0L) m <- m %/% p
    if (m == 1L) return(as.integer(n))
    n <- n + 1L
  }
}

# Scale heights of the modes for a domain of n_rows x n_cols cells of size
# dx: from half a cell, the height up to which the shortest resolved
# features disturb the flow, to extent / (2 pi), that of the longest
# wavelength the periodic domain holds, about three per decade.
grid_scale_heights <- function(n_rows, n_cols, dx) {
  low <- dx / 2
  high <- max(n_rows, n_cols) * dx / (2 * pi)
  if (high <= low * 1.5) return(c(low, high))
  n <- max(2L, as.integer(ceiling(3 * log10(high / low))) + 1L)
  exp(seq(log(low), log(high), length.out = n))
}

# The modal setup that modal_flow() uses when none is given.
domain_setup <- function(domain) {
  modal_setup(scale_heights = grid_scale_heights(domain$shape[1], domain$shape[2], domain$dx))
}

# The solver sees the terrain less the regional plane as if the plane were
# level: the background wind runs along the plane, and the disturbance of
# the hills stands on it. In the world that frame is tilted by the plane's
# slope s, a small angle, and turning it back is, to first order in s, a
# rotation: the horizontal wind loses s times w, and w gains s . (u, v).
# On the background wind (w = 0) this is its climb over the plane, the
# horizontal wind unchanged: a uniform slope lifts the flow and does not
# speed it up. On the disturbance of hills it is the part that potential
# flow over hills on a slope has and the level solve lacks, about s of
# their speed-up. Left out is the lean of the disturbance with the plane,
# a shift of s times the height (under a metre at 10 m on slopes below
# 0.1). `u`, `v`, `w`: the solver's wind (w without any climb), vectors or
# matrices alike; `slope`: the plane's slopes toward east and north.
plane_to_world <- function(u, v, w, slope) {
  list(u = u - slope[["east"]] * w, v = v - slope[["north"]] * w,
       w = w + (slope[["east"]] * u + slope[["north"]] * v))
}

# plane_to_world() on a matrix of samples with columns u, v and w, a run of
# rows at a time (index_runs()).
sampled_to_world <- function(sampled, slope) {
  for (part in index_runs(nrow(sampled))) {
    turned <- plane_to_world(sampled[part, 1], sampled[part, 2], sampled[part, 3], slope)
    sampled[part, 1] <- turned$u
    sampled[part, 2] <- turned$v
    sampled[part, 3] <- turned$w
  }
  sampled
}
