#' Plot exposure roses of many sites
#'
#' Draws the roses of [exposure_roses()] one panel per site (at most 9: the
#' first 9, with a message, when there are more), or the rose of the chosen
#' site(s), each as [plot.exposure_rose()] draws a single rose.
#'
#' @param x An `"exposure_roses"` data frame from [exposure_roses()].
#' @param site Optional names of the sites to draw (as in the `site`
#'   column), at most 9.
#' @param ... Further arguments to [plot.exposure_rose()], such as `col`.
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
  if (length(site) > 1) {
    n_cols <- ceiling(sqrt(length(site)))
    old <- graphics::par(mfrow = c(ceiling(length(site) / n_cols), n_cols))
    on.exit(graphics::par(old))
  }
  for (name in site) {
    rows <- as.character(x$site) == name
    rose <- new_exposure_rose(x$direction[rows], x$factor[rows],
                              if (is.null(x$tail_weight)) NA_real_ else x$tail_weight[rows],
                              c(x = x$x[rows][1], y = x$y[rows][1]))
    args <- list(...)
    if (is.null(args$main)) args$main <- sprintf("Site %s", name)
    do.call(plot.exposure_rose, c(list(rose), args))
  }
  invisible(x)
}
