# The regional trend of a DEM: the plane that the solver's domain takes out
# before the rest is continued into the faded margin (terrain.R).
#
# Two planes are fitted by least squares: one through every cell of the
# DEM and one through its border (the outermost ring of cells), and the
# trend is their average, each part weighted by how well it is known. What
# lies beyond the map is continued from the border, so the border plane is
# the one that leaves the margin no ramps; but the border is a thin sample,
# and where it is as rough as the rest of the DEM (a window cut from hilly
# land) the fit through all cells knows the regional slope better. So each
# fit counts with its own precision: the sum of squares of its centred
# coordinates over the spread of the terrain about it. A border that a
# plane fits exactly (a landscape falling to flat or evenly sloping
# surroundings) then sets the trend alone, and an isolated landscape is not
# tilted by the uneven spread of its hills; a border as rough as the
# interior leaves the fit through all cells nearly as it is.
#
# The fits use sums over the grid that can be gathered band by band, so the
# tiled flow forms the same trend without holding the DEM (flow_domain.R).

# The sums of a whole grid that regional_trend() needs. The squares are
# taken about the first cell's height, which keeps their sum clear of
# rounding on high ground, column by column, so that no grid-sized
# temporary is made.
trend_sums <- function(z) {
  shift <- z[1, 1]
  squares <- sum(vapply(seq_len(ncol(z)), function(j) sum((z[, j] - shift)^2), numeric(1)))
  list(dims = dim(z), row_sums = rowSums(z), col_sums = colSums(z), shift = shift,
       squares = squares,
       south = z[1, ], north = z[nrow(z), ], west = z[, 1], east = z[, ncol(z)])
}

# The trend from the sums: its slopes toward east and north, its level at
# the grid's centre, and its parts per row and column (at row i and column
# j the plane is mean + (row_terms[i] + col_terms[j])).
regional_trend <- function(sums, dx) {
  n_rows <- sums$dims[1]
  n_cols <- sums$dims[2]
  cells <- as.double(n_rows) * n_cols
  xc <- (seq_len(n_cols) - (n_cols + 1) / 2) * dx
  yc <- (seq_len(n_rows) - (n_rows + 1) / 2) * dx
  # On a regular grid the centred coordinates are orthogonal, over all cells
  # as over the border ring, so each fit's parameters come one by one.
  whole <- c(mean = sum(sums$row_sums) / cells,
             east = if (n_cols > 1) sum(xc * sums$col_sums / n_rows) / sum(xc^2) else 0,
             north = if (n_rows > 1) sum(yc * sums$row_sums / n_cols) / sum(yc^2) else 0)
  whole_weights <- c(cells, n_rows * sum(xc^2), n_cols * sum(yc^2))
  whole_spread <- max(0, sums$squares - cells * (whole[["mean"]] - sums$shift)^2 -
                        sum(whole_weights[2:3] * whole[2:3]^2)) / cells
  ring <- border_ring(sums, xc, yc)
  border <- c(mean = mean(ring$z),
              east = plane_slope(ring$x, ring$z),
              north = plane_slope(ring$y, ring$z))
  border_weights <- c(length(ring$z), sum(ring$x^2), sum(ring$y^2))
  border_spread <- mean((ring$z - (border[["mean"]] + ring$x * border[["east"]] +
                                     ring$y * border[["north"]]))^2)
  # precision of each fit: its weights over its spread, scaled by the
  # product of both spreads so that a spread of zero makes no infinity
  precision_border <- border_weights * whole_spread
  precision_whole <- whole_weights * border_spread
  together <- precision_border + precision_whole
  trend <- ifelse(together > 0, (border * precision_border + whole * precision_whole) / together,
                  whole)
  names(trend) <- names(whole)
  list(slope = c(east = trend[["east"]], north = trend[["north"]]), mean = trend[["mean"]],
       row_terms = yc * trend[["north"]], col_terms = xc * trend[["east"]])
}

# The outermost ring of cells with their centred coordinates, each cell
# once (the west and east columns without the corners, which the south and
# north rows hold; a grid one row or column wide is its own ring).
border_ring <- function(sums, xc, yc) {
  n_rows <- sums$dims[1]
  n_cols <- sums$dims[2]
  inner <- seq_len(n_rows)[-c(1, n_rows)]
  rows <- c(rep(1L, n_cols), if (n_rows > 1) rep(n_rows, n_cols),
            if (n_cols > 1) c(inner, inner) else inner)
  cols <- c(seq_len(n_cols), if (n_rows > 1) seq_len(n_cols),
            if (n_cols > 1) c(rep(1L, length(inner)), rep(n_cols, length(inner))) else
              rep(1L, length(inner)))
  z <- c(sums$south, if (n_rows > 1) sums$north,
         if (n_cols > 1) c(sums$west[inner], sums$east[inner]) else sums$west[inner])
  list(x = xc[cols], y = yc[rows], z = z)
}

# Least-squares slope along a centred coordinate (0 where it does not vary).
plane_slope <- function(coordinate, z) {
  spread <- sum(coordinate^2)
  if (spread > 0) sum(coordinate * z) / spread else 0
}
