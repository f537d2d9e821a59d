#' Example terrain and land cover around Maunga Whau
#'
#' Builds the example used by the demo and the vignette from R's `volcano`
#' data set: the terrain of Maunga Whau (Mt Eden, Auckland) on a 10 m grid,
#' and a synthetic land-cover map of roughness lengths on the same grid:
#' forest on the upper eastern slopes, a lake in the low south-west, and
#' grass elsewhere.
#'
#' `volcano` has its rows running west to east and its columns south to
#' north (as [graphics::image()] draws it); here it is turned into the package's
#' orientation, row 1 south and columns running east, 61 rows by 87
#' columns.
#'
#' The terrain goes to [modal_flow()] as it is: the flow solver prepares
#' the edges of a map itself.
#'
#' @return A list with `terrain` (61 x 87 matrix, m), `roughness` (same
#'   grid, roughness lengths in m), `land_cover` (same grid, the classes
#'   `"grass"`, `"forest"`, `"lake"`), `cell_size` (10 m), `x0`, `y0` (centre
#'   of the south-west cell).
#' @export
#' @examples
#' site <- maunga_whau()
#' dim(site$terrain)
#' table(site$land_cover)
maunga_whau <- function() {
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
       cell_size = cell_size, x0 = cell_size / 2, y0 = cell_size / 2)
}
