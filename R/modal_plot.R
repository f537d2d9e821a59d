#' Plot a modal flow solution
#'
#' Draws the wind speed over the grid at the solution's height as an image,
#' the terrain as contour lines over it, and the wind as arrows, with a
#' colour key for the speed. The field is the one from
#' `modal_flow(..., field = TRUE)`; for a solution made without it, the
#' field is computed here (one more solve).
#'
#' @param x A `"modal_flow"` object from [modal_flow()] (for several winds,
#'   pick one: `plot(flows[[2]])`).
#' @param arrows Number of arrows along the longer side of the grid; 0 for
#'   none. Arrow lengths are proportional to the horizontal wind speed.
#' @param contours Approximate number of terrain contour levels; 0 for none.
#' @param col Colours of the speed image, from low to high.
#' @param main Title; by default the background wind and the height.
#' @param ... Further arguments to [graphics::image()].
#' @return `x`, invisibly.
#' @seealso [modal_flow()]
#' @export
#' @examples
#' xy <- expand.grid(x = 1:40, y = 1:40)
#' hill <- matrix(30 * exp(-((xy$x - 20.5)^2 + (xy$y - 20.5)^2) / 40), 40, 40)
#' flow <- modal_flow(hill, direction = 270, speed = 5, cell_size = 10, field = TRUE)
#' plot(flow)
plot.modal_flow <- function(x, arrows = 20, contours = 10,
                            col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                            main = NULL, ...) {
  field <- x$field
  if (is.null(field)) {
    inputs <- x$inputs
    field <- modal_flow(x$terrain, inputs$setup, direction = x$direction, speed = x$speed,
                        height = inputs$height, field = TRUE, cell_size = x$grid$dx,
                        x0 = x$grid$x0, y0 = x$grid$y0,
                        roughness_length = inputs$roughness_length,
                        reference_height = inputs$reference_height,
                        tolerance = inputs$tolerance,
                        max_iterations = inputs$max_iterations,
                        periodic = isTRUE(inputs$periodic),
                        surface_layer = isTRUE(inputs$surface_layer))$field
  }
  if (is_spat_raster(field)) {
    field <- lapply(c(u = "u", v = "v", speed = "speed"),
                    function(layer) as_grid(field[[layer]], "field")$values)
  }
  terrain <- x$terrain
  n_rows <- nrow(terrain)
  n_cols <- ncol(terrain)
  xs <- x$grid$x0 + (seq_len(n_cols) - 1) * x$grid$dx
  ys <- x$grid$y0 + (seq_len(n_rows) - 1) * x$grid$dy
  if (is.null(main)) {
    main <- sprintf("Wind %s m above the terrain; %s m/s from %s degrees",
                    format(x$inputs$height), format(x$speed), format(x$direction))
  }

  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1), widths = c(6, 1))
  range_speed <- range(field$speed)
  if (diff(range_speed) == 0) range_speed <- range_speed + c(-0.5, 0.5)
  graphics::par(mar = c(4, 4, 3, 1))
  # image() takes its matrix with x along the rows
  graphics::image(xs, ys, t(field$speed), col = col, zlim = range_speed, asp = 1,
                  xlab = "x (m)", ylab = "y (m)", main = main, ...)
  if (contours > 0) {
    graphics::contour(xs, ys, t(terrain), nlevels = contours, add = TRUE,
                      col = grDevices::grey(0.35), labcex = 0.6)
  }
  if (arrows > 0) {
    step <- max(1, round(max(n_rows, n_cols) / arrows))
    rows <- seq(ceiling(step / 2), n_rows, by = step)
    cols <- seq(ceiling(step / 2), n_cols, by = step)
    u <- field$u[rows, cols]
    v <- field$v[rows, cols]
    longest <- max(sqrt(u^2 + v^2))
    scale <- if (longest > 0) 0.9 * step * x$grid$dx / longest else 0
    x_from <- rep(xs[cols], each = length(rows))
    y_from <- rep(ys[rows], times = length(cols))
    graphics::arrows(x_from, y_from, x_from + as.vector(u) * scale,
                     y_from + as.vector(v) * scale, length = 0.04, col = "black")
  }
  graphics::par(mar = c(4, 0.5, 3, 3.5))
  levels <- seq(range_speed[1], range_speed[2], length.out = length(col) + 1)
  graphics::image(1, levels[-1] - diff(levels) / 2, matrix(levels[-1], 1), col = col,
                  axes = FALSE, xlab = "", ylab = "")
  graphics::axis(4, las = 1)
  graphics::box()
  graphics::mtext("m/s", side = 3, line = 0.5)
  invisible(x)
}
