#' Plot a wind climate
#'
#' Draws, in base graphics, the wind rose of a [wind_climate()] (one wedge
#' per sector, pointing to where the wind comes from, north up, its length
#' the sector's share of the time, its colour the sector's mean speed) and
#' the speed histograms of the sectors and of all sectors, each with its
#' fitted Weibull density. Histograms are of the speeds above the calm
#' threshold, as shares per m/s, in the climate's bins (1 m/s for exact
#' speeds); bins narrower than 1 m/s, such as those of speeds recorded to
#' 0.1 m/s, are drawn merged into bins of about 1 m/s, which show the shape
#' without the noise of a few hours per bin.
#'
#' @param x A `"wind_climate"` from [wind_climate()].
#' @param type `"both"`, `"rose"` or `"histograms"`.
#' @param sectors Sectors whose histograms to draw (numbers); by default
#'   all of them when there are at most 16, else the 8 most frequent. The
#'   histogram of all sectors is always drawn first.
#' @param col Colours for the mean speed of the wedges, from low to high.
#' @param main Title of the rose.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @seealso [wind_climate()]
#' @export
#' @examples
#' set.seed(1)
#' direction <- stats::runif(2000, 0, 360)
#' speed <- stats::rweibull(2000, 2, 6 + 2 * cos((direction - 270) * pi / 180))
#' climate <- wind_climate(speed, direction, n_sectors = 8)
#' plot(climate)
#' plot(climate, type = "histograms", sectors = c(6, 7))
plot.wind_climate <- function(x, type = c("both", "rose", "histograms"), sectors = NULL,
                              col = grDevices::hcl.colors(32, "YlOrRd", rev = TRUE),
                              main = "Wind rose", ...) {
  type <- match_choice(type, c("both", "rose", "histograms"), "type")
  n <- attr(x, "n_sectors")
  rows <- x[seq_len(n), , drop = FALSE]
  if (is.null(sectors)) {
    sectors <- if (n <= 16) seq_len(n) else utils::head(order(-rows$frequency), 8)
  } else if (!is.numeric(sectors) || length(sectors) < 1 || anyNA(sectors) ||
             any(sectors != round(sectors)) || any(sectors < 1 | sectors > n)) {
    stop_arg("sectors", sprintf("must be sector numbers from 1 to %d", n))
  }
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  panels <- c(n + 1, sectors)
  side <- ceiling(sqrt(length(panels)))
  grid <- matrix(seq_len(side * side), side, side, byrow = TRUE)
  grid[grid > length(panels)] <- 0
  if (type == "both") {
    grid[grid > 0] <- grid[grid > 0] + 1
    graphics::layout(cbind(matrix(1, side, side), grid))
  } else if (type == "histograms") {
    graphics::layout(grid)
  }
  if (type != "histograms") draw_climate_rose(rows, col, main)
  if (type != "rose") {
    for (p in panels) draw_climate_histogram(x, p)
  }
  invisible(x)
}

draw_climate_rose <- function(rows, col, main) {
  n <- nrow(rows)
  share <- 100 * rows$frequency
  outer <- max(pretty(c(0, share), n = 3))
  if (!(outer > 0)) outer <- 1
  levels <- pretty(c(0, outer), n = 3)
  levels <- levels[levels > 0]
  radius <- function(f) f / max(levels)
  east <- function(r, deg) r * sin(deg * pi / 180)
  north <- function(r, deg) r * cos(deg * pi / 180)
  speeds <- rows$mean_speed
  range <- range(speeds, na.rm = TRUE)
  shade <- if (all(is.finite(range)) && range[2] > range[1]) {
    col[1 + floor((length(col) - 1) * (speeds - range[1]) / (range[2] - range[1]))]
  } else {
    rep(col[length(col) %/% 2 + 1], n)
  }
  shade[is.na(shade)] <- "grey80"
  graphics::par(mar = c(3, 1, 3, 1))
  graphics::plot.new()
  graphics::plot.window(xlim = c(-1.2, 1.2), ylim = c(-1.2, 1.2), asp = 1)
  for (f in levels) {
    a <- seq(0, 360, length.out = 181)
    graphics::lines(east(radius(f), a), north(radius(f), a), col = "grey85")
  }
  graphics::segments(c(0, -1), c(-1, 0), c(0, 1), c(1, 0), col = "grey85")
  half <- 0.45 * 360 / n
  for (i in seq_len(n)) {
    a <- rows$direction[i] + seq(-half, half, length.out = 16)
    r <- radius(share[i])
    graphics::polygon(c(0, east(r, a)), c(0, north(r, a)), col = shade[i], border = "grey30")
  }
  graphics::text(east(radius(levels), 45), north(radius(levels), 45), paste0(format(levels), " %"),
                 cex = 0.7, col = "grey40", adj = c(-0.1, -0.2))
  graphics::text(east(1.12, c(0, 90, 180, 270)), north(1.12, c(0, 90, 180, 270)),
                 c("N", "E", "S", "W"), font = 2)
  graphics::title(main = main)
  if (all(is.finite(range))) {
    # two short lines: one long line overran the panel in figures of
    # ordinary width, cutting off both ends
    graphics::mtext(c("share of the time by direction the wind comes from",
                      sprintf("colour: mean speed %s to %s m/s", format(range[1], digits = 3),
                              format(range[2], digits = 3))),
                    side = 1, line = c(0.3, 1.3), cex = 0.7)
  }
}

# Histogram of row `p` of the climate (a sector, or n + 1 for all) with its
# fitted Weibull density.
draw_climate_histogram <- function(x, p) {
  h <- attr(x, "histogram")
  n <- attr(x, "n_sectors")
  sample <- display_bins(histogram_sample(h, if (p > n) NULL else p))
  width <- sample$upper - sample$lower
  total <- sum(sample$count)
  density <- if (total > 0) sample$count / total / width else sample$count * 0
  A <- x$A[p]
  k <- x$k[p]
  top <- max(sample$upper)
  curve_u <- seq(0, top, length.out = 200)
  curve <- if (is.finite(A) && is.finite(k)) stats::dweibull(curve_u, k, A) else NULL
  high <- max(c(density, curve[is.finite(curve)], 1e-9))
  graphics::par(mar = c(2.5, 2.5, 1.8, 0.5), mgp = c(1.4, 0.4, 0), tcl = -0.2)
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, top), ylim = c(0, high * 1.05))
  graphics::rect(sample$lower, 0, sample$upper, density, col = "grey85", border = "grey60")
  if (!is.null(curve)) graphics::lines(curve_u, curve, col = "#d7301f", lwd = 1.5)
  graphics::axis(1, cex.axis = 0.7)
  graphics::axis(2, cex.axis = 0.7)
  graphics::box(col = "grey60")
  label <- if (p > n) "all sectors" else sprintf("%s deg", format(x$direction[p]))
  fit <- if (is.null(curve)) "no fit" else sprintf("A %.2f, k %.2f", A, k)
  graphics::title(main = sprintf("%s: %s", label, fit), cex.main = 0.75, font.main = 1)
  graphics::mtext("m/s", side = 1, line = 1.3, cex = 0.6)
}

# A histogram sample's bins merged into bins at least 1 m/s wide where they
# are narrower: each bin joins those ending in the same whole m/s. Bins of
# 1 m/s or more stay as they are.
display_bins <- function(sample) {
  group <- ceiling(sample$upper - 1e-9)
  first <- !duplicated(group)
  last <- !duplicated(group, fromLast = TRUE)
  list(lower = sample$lower[first], upper = sample$upper[last],
       count = as.vector(rowsum(sample$count, group, reorder = FALSE)))
}
