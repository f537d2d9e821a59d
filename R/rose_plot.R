#' Print and plot an exposure rose
#'
#' `print()` shows the site, the table of directions, factors and tail
#' weights, and the memory length (the upwind distance the rose weighs),
#' saying so when it is shorter than a cell. `plot()` draws the rose in base graphics: one wedge per
#' direction, pointing to where the wind comes from (north up, directions
#' clockwise from north, as on a map), its length the direction's factor.
#' Labelled rings mark factor levels; the dashed ring is factor 1, the wind
#' over the uniform reference surface. Wedges inside it point toward land
#' rougher than the reference, wedges beyond it toward smoother land.
#' Factors usually differ by a few per cent, so the centre of the rose is not
#' 0 but the factor `inner`, below the smallest factor. The rings span at
#' least 0.1 in factor, so that factors differing only by rounding (1e-7
#' over uniform land) show as a round rose, not as deep dents.
#'
#' @param x An `"exposure_rose"` data frame from [exposure_rose()].
#' @param digits Significant digits to print.
#' @param main Title; by default names the site.
#' @param col,border Fill and border colours of the wedges.
#' @param inner Factor at the centre of the rose; by default a round value
#'   below the smallest factor (and below 1). Use 0 for wedges proportional
#'   to the factors.
#' @param ... Passed on to [base::print.data.frame()] by `print()`; not used by
#'   `plot()`.
#' @return `x`, invisibly.
#' @export
#' @examples
#' # 10 m cells: grass, forest in the west, a lake in the south
#' z0 <- matrix(0.03, 40, 40)
#' z0[, 1:15] <- 1
#' z0[1:12, ] <- 0.0002
#' rose <- exposure_rose(z0, target = c(170, 140), dx = 10, n_dir = 16)
#' print(rose, digits = 3)
#' plot(rose)
print.exposure_rose <- function(x, digits = 4, ...) {
  site <- attr(x, "target")
  where <- if (is.null(site)) "" else sprintf(" at (%s, %s)", format(site[["x"]]), format(site[["y"]]))
  cat(sprintf("Exposure rose%s: %d direction%s (degrees clockwise from north, wind from)\n",
              where, nrow(x), if (nrow(x) == 1) "" else "s"))
  table <- x
  class(table) <- "data.frame"
  attr(table, "target") <- NULL
  print(table, digits = digits, row.names = FALSE, ...)
  memory <- attr(x, "memory_length")
  if (!is.null(memory)) {
    cat(sprintf("Memory length %s m", format(memory, digits = 3)))
    cell <- attr(x, "cell_size")
    if (!is.null(cell) && memory < cell) {
      cat(sprintf(paste0(": shorter than a cell (%s m), so the rose sees little more than the ",
                         "cell it stands on; factors near 1 say nothing about the land upwind"),
                  format(cell)))
    }
    cat("\n")
  }
  invisible(x)
}

#' @rdname print.exposure_rose
#' @export
plot.exposure_rose <- function(x, main = NULL, col = "#9ecae1", border = "#3182bd",
                               inner = NULL, ...) {
  x <- drawable_rose(x)
  site <- attr(x, "target")
  if (is.null(main)) {
    main <- if (is.null(site)) "Exposure rose" else
      sprintf("Exposure rose at (%s, %s)", format(site[["x"]]), format(site[["y"]]))
  }
  old <- graphics::par(mar = c(3, 1, 3, 1))
  on.exit(graphics::par(old))
  scale <- rose_scale(x$factor, inner)
  draw_rose(x, scale, main, col, border)
  graphics::mtext(rose_caption(scale), side = 1, line = 1.6, cex = 0.75)
  invisible(x)
}

# The rose's rows with a finite factor, saying which were left out.
drawable_rose <- function(x) {
  if (nrow(x) < 1) stop_arg("x", "has no directions to draw")
  missing <- !is.finite(x$factor)
  if (all(missing)) {
    stop_arg("x", "has no finite factor to draw",
             hint = "A rose without factors has no traced rays: check its site and map.")
  }
  if (any(missing)) {
    message(sprintf("Leaving out %d direction%s without a finite factor (%s).", sum(missing),
                    if (sum(missing) == 1) "" else "s",
                    paste(utils::head(format(x$direction[missing], trim = TRUE), 5), collapse = ", ")))
    # sector width from all directions, drawn or not
    attr(x, "n_sectors") <- nrow(x)
    x <- x[!missing, , drop = FALSE]
  }
  x
}

# The radial scale of roses drawn with these factors: labelled rings at
# round levels, the factor `inner` at the centre and the outermost ring at
# the edge. It spans at least `rose_min_span` in factor, so that roses
# whose factors differ by rounding (3e-7 over uniform land) look uniform
# rather than deeply dented; several roses drawn on one scale compare by
# eye.
rose_scale <- function(factors, inner = NULL) {
  factors <- factors[is.finite(factors)]
  low <- min(factors, 1)
  high <- max(factors, 1)
  if (!is.null(inner) &&
      (!is.numeric(inner) || length(inner) != 1 || !is.finite(inner) || inner >= low)) {
    stop_arg("inner", "must be a single number below the smallest factor and below 1")
  }
  levels <- pretty(c(min(low, high - rose_min_span), high), n = 4)
  if (is.null(inner)) {
    step <- if (length(levels) > 1) levels[2] - levels[1] else 0.1
    inner <- max(0, min(levels[1], low) - step)
  }
  levels <- levels[levels > inner]
  list(inner = inner, levels = levels, outer = max(levels))
}

rose_min_span <- 0.1

rose_caption <- function(scale, shared = FALSE) {
  sprintf(paste0("Factor by direction the wind comes from: %s at the centre, dashed ring 1 ",
                 "(the reference surface)%s"), format(scale$inner),
          if (shared) "; one scale for all roses" else "")
}

# One rose on a new plot, on the given scale.
draw_rose <- function(x, scale, main, col, border) {
  n_sectors <- attr(x, "n_sectors")
  if (is.null(n_sectors)) n_sectors <- nrow(x)
  half_width <- 0.45 * 360 / n_sectors
  inner <- scale$inner
  # a factor's distance from the centre, with the plot's outer ring at 1
  radius <- function(f) (f - inner) / (scale$outer - inner)
  # map bearings (clockwise from north) to plot coordinates
  east <- function(r, deg) r * sin(deg * pi / 180)
  north <- function(r, deg) r * cos(deg * pi / 180)
  ring <- function(f, ...) {
    a <- seq(0, 360, length.out = 181)
    graphics::lines(east(radius(f), a), north(radius(f), a), ...)
  }

  graphics::plot.new()
  graphics::plot.window(xlim = c(-1.2, 1.2), ylim = c(-1.2, 1.2), asp = 1)
  for (f in scale$levels) ring(f, col = "grey85")
  graphics::segments(c(0, -1), c(-1, 0), c(0, 1), c(1, 0), col = "grey85")
  for (i in seq_len(nrow(x))) {
    a <- x$direction[i] + seq(-half_width, half_width, length.out = 16)
    r <- radius(x$factor[i])
    graphics::polygon(c(0, east(r, a)), c(0, north(r, a)), col = col, border = border)
  }
  ring(1, lty = 2, lwd = 1.5)
  graphics::text(east(radius(scale$levels), 45), north(radius(scale$levels), 45),
                 format(scale$levels), cex = 0.7, col = "grey40", adj = c(-0.1, -0.2))
  graphics::text(east(1.12, c(0, 90, 180, 270)), north(1.12, c(0, 90, 180, 270)),
                 c("N", "E", "S", "W"), font = 2)
  graphics::title(main = main)
}
