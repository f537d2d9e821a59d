# Ranges of the rose's inputs. The routine accepts any finite positive
# roughness and any finite geometry, but the memory length
# z1 (h / (0.75 z1))^1.25 overflows for a denormal roughness or a height of
# 1e308 (and every factor becomes 0/0), and a fetch of 1e15 m resolves ray
# positions to about a tenth of a metre, so small cells merge and the rose
# no longer sees the map. These limits are far outside real land and
# winds; anything beyond them is a unit mix-up.

rose_limits <- list(
  roughness = 1e-6,              # metres, below any surface (calm water is ~2e-4)
  height = 1e4,                  # metres, for height and blend_height
  cell_size = c(1e-3, 1e6),      # metres
  coordinate = 1e9,              # metres, magnitude of the map's origin
  fetch_cells = 1e8              # max_fetch in cells of the map
)

# Checks the profile against the map's geometry, then every cell. Cells are
# located in the user's terms (see cell_location()).
check_rose_cells <- function(grid, profile) {
  values <- grid$values
  if (nrow(values) < 2 || ncol(values) < 2) {
    stop_arg("roughness", sprintf("must have at least 2 rows and 2 columns, not %d x %d",
                                  nrow(values), ncol(values)))
  }
  check_rose_scales(grid, profile)
  low <- rose_limits$roughness
  # One pass over the map settles the usual case; the cell-by-cell search
  # below, which allocates several map-sized vectors, runs only to report
  # what is wrong. min() and max() are NA or NaN as soon as any cell is
  # (range() would copy the map first).
  smallest <- min(values)
  largest <- max(values)
  if (is.finite(smallest) && is.finite(largest) && smallest >= low && largest < profile$limit) {
    return(invisible(values))
  }
  bad <- !is.finite(values) | values < low | values >= profile$limit
  if (any(bad)) {
    where <- which(bad, arr.ind = TRUE)[1, ]
    stop_arg("roughness", sprintf(paste0(
      "must hold roughness lengths from %s m to below %s m (the smaller of `height` ",
      "and `blend_height`); %d cell%s do%s not, the first (%s) at %s"),
      format(low), format(profile$limit), sum(bad), if (sum(bad) == 1) "" else "s",
      if (sum(bad) == 1) "es" else "", format(values[where[[1]], where[[2]]]),
      cell_location(grid, where[[1]], where[[2]])),
      hint = paste("Roughness lengths are in metres: about 2e-4 for water, 0.03 for grass, 1 for",
                   "forest; a rose for heights within the roughest cover needs a larger `height`."))
  }
  invisible(values)
}

check_rose_scales <- function(grid, profile) {
  if (profile$z0_ref < rose_limits$roughness) {
    stop_arg("z0_ref", sprintf("is %s m, below %s m", format(profile$z0_ref),
                               format(rose_limits$roughness)),
             hint = "Give the reference roughness in metres: 0.03 for open grass.")
  }
  for (name in c("height", "blend_height")) {
    if (profile[[name]] > rose_limits$height) {
      stop_arg(name, sprintf("is %s m, above %s m", format(profile[[name]]),
                             format(rose_limits$height)),
               hint = "Heights are metres above the ground, within the surface layer.")
    }
  }
  size <- rose_limits$cell_size
  for (name in c("dx", "dy")) {
    if (grid[[name]] < size[1] || grid[[name]] > size[2]) {
      stop_arg(if (is.null(grid$raster)) name else "roughness",
               sprintf("%s cells of %s m, outside %s to %s m",
                       if (is.null(grid$raster)) "gives" else "has", format(grid[[name]]),
                       format(size[1]), format(size[2])),
               hint = "Cell sizes are in metres; project a raster to a metric coordinate system first.")
    }
  }
  for (name in c("x0", "y0")) {
    if (abs(grid[[name]]) > rose_limits$coordinate) {
      stop_arg(if (is.null(grid$raster)) name else "roughness",
               sprintf("places the map %s m from the origin, beyond %s m", format(grid[[name]]),
                       format(rose_limits$coordinate)),
               hint = "Use map coordinates in metres of a projected coordinate system.")
    }
  }
  longest <- rose_limits$fetch_cells * min(grid$dx, grid$dy)
  if (profile$max_fetch > longest) {
    stop_arg("max_fetch", sprintf(
      "is %s m, more than %s cells of the map: ray positions would no longer resolve its cells",
      format(profile$max_fetch), format(rose_limits$fetch_cells)),
      hint = "A fetch a few times the memory length (a few km at most) holds all the weight that matters.")
  }
  invisible()
}
