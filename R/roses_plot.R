#' Plot exposure roses of many sites
#'
#' Draws the roses of [exposure_roses()] one panel per site (at most 9: the
#' first 9, with a message, when there are more), or the rose of the chosen
#' site(s), each as [plot.exposure_rose()] draws a single rose. The panels
#' share one radial scale, so a longer wedge is a larger factor whichever
#' panel it is in, and one caption under them all says how to read them.
#'
#' @param x An `"exposure_roses"` data frame from [exposure_roses()].
#' @param site Optional names of the sites to draw (as in the `site`
#'   column), at most 9.
#' @param ... Further arguments to [plot.exposure_rose()]: `col`, `border`,
#'   `inner` (the factor at the centre of every panel) and `main`.
#' @return `x`, invisibly.
#' @seealso [exposure_roses()], [plot.exposure_rose()]
#' @export
#' @examples
#' z0 <- matrix(0.03, 40, 40)
#' z0[, 1:20] <- 1
#' sites <- data.frame(site = c("edge", "field", "corner"),
#'                     x = c(1050, 1500, 1900), y = c(1000, 1000, 1900))
#' roses <- exposure_roses(z0, sites, dx = 50, n_dir = 16)
#' plot(roses)
#' plot(roses, site = "edge")
plot.exposure_roses <- function(x, site = NULL, ...) {
  if (!all(c("site", "direction", "factor") %in% names(x)) || nrow(x) == 0) {
    stop_arg("x", "must hold roses with columns `site`, `direction` and `factor`",
             hint = "Pass the result of exposure_roses().")
  }
  names <- unique(as.character(x$site))
  most <- 9L
  if (is.null(site)) {
    site <- utils::head(names, most)
    if (length(names) > most) {
      message(sprintf("Drawing the roses of the first %d of %d sites; choose others with `site`.",
                      most, length(names)))
    }
  } else {
    site <- as.character(site)
    unknown <- setdiff(site, names)
    if (length(unknown) > 0) {
      stop_arg("site", sprintf("names %s, which is not among the roses' sites (%s)",
                               paste0("\"", unknown[1], "\""), describe_names(names)))
    }
    if (length(site) > most) {
      stop_arg("site", sprintf("names %d sites; at most %d roses fit in one plot", length(site), most),
               hint = "Draw them in several plots.")
    }
  }
  args <- list(...)
  roses <- lapply(site, function(name) {
    rows <- as.character(x$site) == name
    new_exposure_rose(x$direction[rows], x$factor[rows],
                      if (is.null(x$tail_weight)) NA_real_ else x$tail_weight[rows],
                      c(x = x$x[rows][1], y = x$y[rows][1]))
  })
  if (length(site) == 1) {
    if (is.null(args$main)) args$main <- sprintf("Site %s", site)
    do.call(plot.exposure_rose, c(list(roses[[1]]), args))
    return(invisible(x))
  }
  roses <- lapply(roses, drawable_rose)
  # one radial scale for every panel, so that roses compare by eye
  scale <- rose_scale(unlist(lapply(roses, `[[`, "factor")), args$inner)
  n_cols <- ceiling(sqrt(length(site)))
  old <- graphics::par(mfrow = c(ceiling(length(site) / n_cols), n_cols),
                       mar = c(0.5, 0.5, 2.5, 0.5), oma = c(2.5, 0, 0, 0))
  on.exit(graphics::par(old))
  for (i in seq_along(site)) {
    draw_rose(roses[[i]], scale,
              main = if (is.null(args$main)) sprintf("Site %s", site[i]) else args$main,
              col = if (is.null(args$col)) "#9ecae1" else args$col,
              border = if (is.null(args$border)) "#3182bd" else args$border)
  }
  graphics::mtext(rose_caption(scale, shared = TRUE), side = 1, outer = TRUE, line = 1, cex = 0.75)
  invisible(x)
}
