#' Plot a modal flow solution
#'
#' Draws the wind speed over the grid at the solution's height as an image,
#' the terrain as contour lines over it, and the wind as arrows, with a
#' colour key for the speed. The field is the one from
#' `modal_flow(..., field = TRUE)`; for a solution made without it, the
#' field is computed here (one more solve).
#'
#' @param x A `"modal_flow"` object from [modal_flow()], or a
#'   `"modal_flow_list"` (several winds): one panel per wind with a common
#'   colour key, at most 9 (the first 9, with a message, when there are
#'   more; choose others with `which`).
#' @param arrows Number of arrows along the longer side of the grid; 0 for
#'   none. Arrow lengths are proportional to the horizontal wind speed.
#' @param contours Approximate number of terrain contour levels; 0 for none.
#' @param col Colours of the speed image, from low to high.
#' @param main Title; by default the background wind and the height.
#' @param ... Further arguments to [graphics::image()]. The image is drawn
#'   with `useRaster = TRUE` (no seams between cells, and fast on large
#'   grids) unless `useRaster` is given here.
#' @return `x`, invisibly.
#' @seealso [modal_flow()]
#' @export
#' @examples
#' xy <- expand.grid(x = 1:40, y = 1:40)
#' hill <- matrix(30 * exp(-((xy$x - 20.5)^2 + (xy$y - 20.5)^2) / 40), 40, 40)
#' flow <- modal_flow(hill, direction = 270, speed = 5, cell_size = 10, field = TRUE)
#' plot(flow)
#'
#' # several winds, one panel each
#' flows <- modal_flow(hill, direction = c(0, 90, 180, 270), speed = 5, cell_size = 10,
#'                     field = TRUE)
#' plot(flows)
plot.modal_flow <- function(x, arrows = 20, contours = 10,
                            col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                            main = NULL, ...) {
  check_count(arrows, "arrows", min = 0)
  check_count(contours, "contours", min = 0)
  field <- flow_field(x)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1), widths = c(6, 1))
  zlim <- speed_limits(list(field$speed))
  graphics::par(mar = c(4, 4, 3, 1))
  draw_flow_panel(x, field, zlim, arrows, contours, col, main, ...)
  draw_speed_key(zlim, col)
  invisible(x)
}

#' @rdname plot.modal_flow
#' @param which For several winds: which of them to draw (numbers into the
#'   list).
#' @export
plot.modal_flow_list <- function(x, which = NULL, arrows = 12, contours = 6,
                                 col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                                 main = NULL, ...) {
  check_count(arrows, "arrows", min = 0)
  check_count(contours, "contours", min = 0)
  if (length(x) == 0) stop_arg("x", "holds no flows to draw", hint = "Give a modal_flow() result.")
  most <- 9L
  if (is.null(which)) {
    which <- seq_len(min(length(x), most))
    if (length(x) > most) {
      message(sprintf("Drawing the first %d of %d winds; choose others with `which`.",
                      most, length(x)))
    }
  } else {
    if (!is.numeric(which) || length(which) < 1 || anyNA(which) || any(which != round(which)) ||
        any(which < 1 | which > length(x))) {
      stop_arg("which", sprintf("must be numbers of winds from 1 to %d", length(x)))
    }
    if (length(which) > most) {
      stop_arg("which", sprintf("chooses %d winds; at most %d fit in one plot", length(which), most),
               hint = "Draw them in several plots.")
    }
  }
  if (length(which) == 1) return(invisible(plot(x[[which]], arrows = arrows, contours = contours,
                                                col = col, main = main, ...)))
  fields <- lapply(x[which], flow_field)
  zlim <- speed_limits(lapply(fields, `[[`, "speed"))
  n <- length(which)
  n_cols <- ceiling(sqrt(n))
  n_rows <- ceiling(n / n_cols)
  panels <- matrix(seq_len(n_rows * n_cols), n_rows, n_cols, byrow = TRUE)
  panels[panels > n] <- 0
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  # the key keeps the width it has next to a single panel
  graphics::layout(cbind(panels, n + 1), widths = c(rep(6, n_cols), n_cols))
  for (k in seq_len(n)) {
    flow <- x[[which[k]]]
    graphics::par(mar = c(3, 3, 2.5, 1), mgp = c(1.8, 0.6, 0))
    title <- if (is.null(main)) sprintf("%s m/s from %s degrees", format(flow$speed),
                                        format(flow$direction)) else main
    draw_flow_panel(flow, fields[[k]], zlim, arrows, contours, col, title, ...)
  }
  draw_speed_key(zlim, col)
  invisible(x)
}

# The wind over the grid as matrices u, v, speed (row 1 south): the flow's
# own field, or one more solve with the flow's inputs when it has none.
flow_field <- function(x) {
  field <- x$field
  if (is.null(field)) {
    if (is.null(x$terrain)) {
      stop_arg("x", "has no field, and its terrain was read from a file in tiles and not kept",
               "Solve with field = TRUE (and a `filename` for a large DEM), then plot that.")
    }
    inputs <- x$inputs
    field <- modal_flow(x$terrain, inputs$setup, direction = x$direction, speed = x$speed,
                        height = inputs$height, field = TRUE, cell_size = x$grid$dx,
                        x0 = x$grid$x0, y0 = x$grid$y0,
                        roughness_length = inputs$roughness_length,
                        reference_height = inputs$reference_height,
                        tolerance = inputs$tolerance,
                        max_iterations = inputs$max_iterations,
                        periodic = isTRUE(inputs$periodic),
                        surface_layer = isTRUE(inputs$surface_layer),
                        tile_size = x$tiling$size, tile_halo = x$tiling$halo)$field
  }
  if (is_spat_raster(field)) {
    field <- lapply(c(u = "u", v = "v", speed = "speed"),
                    function(layer) as_grid(field[[layer]], "field")$values)
  }
  field
}

speed_limits <- function(speeds) {
  limits <- range(unlist(lapply(speeds, range, finite = TRUE)))
  if (!all(is.finite(limits))) limits <- c(0, 1)
  if (diff(limits) == 0) limits <- limits + c(-0.5, 0.5)
  limits
}

# One flow's speed image, terrain contours and wind arrows in the current
# figure region. `...` goes to image(), drawn as a raster unless told not to.
draw_flow_panel <- function(x, field, zlim, arrows, contours, col, main, ...) {
  terrain <- x$terrain
  dims <- flow_dims(x)
  n_rows <- dims[1]
  n_cols <- dims[2]
  xs <- x$grid$x0 + (seq_len(n_cols) - 1) * x$grid$dx
  ys <- x$grid$y0 + (seq_len(n_rows) - 1) * x$grid$dy
  if (is.null(main)) {
    main <- sprintf("Wind %s m above the terrain; %s m/s from %s degrees",
                    format(x$inputs$height), format(x$speed), format(x$direction))
  }
  draw_image(xs, ys, t(field$speed), col = col, zlim = zlim, asp = 1,
             xlab = "x (m)", ylab = "y (m)", main = main, ...)
  if (contours > 0 && !is.null(terrain)) {
    graphics::contour(xs, ys, t(terrain), nlevels = contours, add = TRUE,
                      col = grDevices::grey(0.35), labcex = 0.6)
  }
  if (arrows > 0) {
    step <- max(1, round(max(n_rows, n_cols) / arrows))
    rows <- seq(ceiling(step / 2), n_rows, by = step)
    cols <- seq(ceiling(step / 2), n_cols, by = step)
    u <- field$u[rows, cols]
    v <- field$v[rows, cols]
    longest <- max(sqrt(u^2 + v^2), na.rm = TRUE)
    scale <- if (is.finite(longest) && longest > 0) 0.9 * step * x$grid$dx / longest else 0
    x_from <- rep(xs[cols], each = length(rows))
    y_from <- rep(ys[rows], times = length(cols))
    # A calm cell has no direction to point in (arrows() would warn about
    # each one): its arrow is left out, as are those too short to see.
    drawn <- which(sqrt(as.vector(u)^2 + as.vector(v)^2) * scale > 1e-3 * step * x$grid$dx)
    if (length(drawn) > 0) {
      graphics::arrows(x_from[drawn], y_from[drawn], (x_from + as.vector(u) * scale)[drawn],
                       (y_from + as.vector(v) * scale)[drawn], length = 0.04, col = "black")
    }
  }
}

draw_speed_key <- function(zlim, col) {
  graphics::par(mar = c(4, 0.5, 3, 3.5))
  levels <- seq(zlim[1], zlim[2], length.out = length(col) + 1)
  draw_image(1, levels[-1] - diff(levels) / 2, matrix(levels[-1], 1), col = col,
             axes = FALSE, xlab = "", ylab = "")
  graphics::axis(4, las = 1)
  graphics::box()
  graphics::mtext("m/s", side = 3, line = 0.5)
}

# image() of a regular grid as one raster: cells drawn as separate
# rectangles leave hairline seams in most viewers and are slow to draw.
draw_image <- function(x, y, z, ...) {
  args <- list(x, y, z, ...)
  if (is.null(args$useRaster)) args$useRaster <- TRUE
  do.call(graphics::image, args)
}
