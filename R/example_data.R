#' Example terrain and land cover around Maunga Whau
#'
#' Builds the example used by the demo and the vignette from R's `volcano`
#' data set: the terrain of Maunga Whau (Mt Eden, Auckland) on a 10 m grid,
#' and a synthetic land-cover map of roughness lengths on the same grid:
#' forest on the upper eastern slopes, a lake in the low south-west, and
#' grass elsewhere.
#'
#' `volcano` has its rows running west to east and its columns south to
#' north (as [image()] draws it); here it is turned into the package's
#' orientation, row 1 south and columns running east, 61 rows by 87
#' columns.
#'
#' For the flow solver, whose grid is periodic, `terrain_padded` adds a
#' margin of `pad` cells in which the terrain is tapered to its lowest
#' height, so the east edge meets the west edge (and the north the south)
#' without a cliff. `x0` and `y0` of the padded grid keep the map
#' coordinates of the unpadded one.
#'
#' @param pad Width of the tapered margin of `terrain_padded`, in cells.
#' @return A list with `terrain` (61 x 87 matrix, m), `roughness` (same
#'   grid, roughness lengths in m), `land_cover` (same grid, the classes
#'   `"grass"`, `"forest"`, `"lake"`), `cell_size` (10 m), `x0`, `y0` (centre
#'   of the south-west cell), `terrain_padded` and its `x0_padded`,
#'   `y0_padded`.
#' @export
#' @examples
#' site <- maunga_whau()
#' dim(site$terrain)
#' table(site$land_cover)
maunga_whau <- function(pad = 16L) {
  check_count(pad, "pad", min = 0)
  terrain <- t(datasets::volcano)
  storage.mode(terrain) <- "double"
  cell_size <- 10
  x <- (col(terrain) - 0.5) * cell_size
  y <- (row(terrain) - 0.5) * cell_size

  cover <- matrix("grass", nrow(terrain), ncol(terrain))
  cover[terrain > 140 & x > 430] <- "forest"
  cover[terrain < 110 & x < 260 & y < 230] <- "lake"
  z0 <- c(grass = 0.03, forest = 0.8, lake = 0.0002)
  roughness <- matrix(unname(z0[cover]), nrow(terrain), ncol(terrain))

  list(terrain = terrain, roughness = roughness,
       land_cover = cover,
       cell_size = cell_size, x0 = cell_size / 2, y0 = cell_size / 2,
       terrain_padded = taper_margin(terrain, pad),
       x0_padded = cell_size / 2 - pad * cell_size,
       y0_padded = cell_size / 2 - pad * cell_size)
}

# Surrounds a terrain with `pad` cells that continue its edge values and
# fade linearly to its lowest height, reached on the outermost cells, so a
# periodic grid has no cliff where opposite edges meet.
taper_margin <- function(z, pad) {
  n_row <- nrow(z)
  n_col <- ncol(z)
  rows <- pmin(pmax(seq_len(n_row + 2 * pad) - pad, 1L), n_row)
  cols <- pmin(pmax(seq_len(n_col + 2 * pad) - pad, 1L), n_col)
  extended <- z[rows, cols]
  row_out <- pmax(pad + 1 - seq_len(n_row + 2 * pad), seq_len(n_row + 2 * pad) - pad - n_row, 0)
  col_out <- pmax(pad + 1 - seq_len(n_col + 2 * pad), seq_len(n_col + 2 * pad) - pad - n_col, 0)
  distance <- outer(row_out, col_out, pmax)
  weight <- if (pad > 0) pmax(0, 1 - distance / pad) else 1
  base <- min(z)
  base + (extended - base) * weight
}
