# Where a cell is, in the terms the user gave the grid in: a matrix's row
# and column as the matrix is indexed (row 1 south), a raster's row counted
# from the north as terra counts it, and the cell centre's map coordinates
# for both.
cell_location <- function(grid, row, col) {
  x <- grid$x0 + (col - 1) * grid$dx
  y <- grid$y0 + (row - 1) * grid$dy
  if (is.null(grid$raster)) {
    sprintf("row %d, column %d (x = %s, y = %s)", row, col, format(x), format(y))
  } else {
    sprintf("raster row %d from the north, column %d (x = %s, y = %s)",
            grid_dims(grid)[1] - row + 1L, col, format(x), format(y))
  }
}
