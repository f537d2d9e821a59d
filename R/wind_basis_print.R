#' Print a wind basis
#'
#' Shows what a basis from [wind_basis()] says about its sites: their
#' number and height, how the flow was solved, and for each site the wind
#' speed that a background wind of 1 m/s (at the flow's reference height)
#' from each of the four sides gives there (one speed for each pair of
#' opposite sides where the flow gives them alike, that is unless the lee
#' envelope of [modal_flow()] acts on a steep terrain). Over flat land each is the
#' background wind's own speed at that height (1 at the reference height);
#' more is a speed-up by the terrain, less a slow-down. The sites'
#' attributes (for points) follow. The basis itself is the list of the
#' responses' components `u` and `v`, one column per unit wind toward east,
#' north, west and south; [site_wind()] combines them.
#'
#' @param x A `"wind_basis"` object from [wind_basis()].
#' @param digits Significant digits of the speeds.
#' @param n Largest number of sites to show.
#' @param ... Passed on to [base::print.data.frame()].
#' @return `x`, invisibly.
#' @seealso [wind_basis()], [site_wind()]
#' @export
#' @examples
#' xy <- expand.grid(x = 1:32, y = 1:32)
#' hill <- matrix(20 * exp(-((xy$x - 16.5)^2 + (xy$y - 16.5)^2) / 30), 32, 32)
#' sites <- data.frame(site = c("crest", "foot"), x = c(165, 100), y = c(165, 165))
#' wind_basis(hill, sites, modal_setup(), cell_size = 10)
print.wind_basis <- function(x, digits = 3, n = 10, ...) {
  n_sites <- nrow(x$u)
  cat(sprintf("Wind basis of %d site%s%s\n", n_sites, if (n_sites == 1) "" else "s",
              if (is.null(x$height)) "" else sprintf(" at %s m above the terrain", format(x$height))))
  if (!is.null(x$iterations)) {
    towards <- c("the east", "the north", "the west", "the south")[seq_along(x$iterations)]
    cat(sprintf("%s flow solves, for unit winds toward %s: %s iterations\n",
                if (length(towards) == 4) "Four" else "Two",
                paste(paste(towards[-length(towards)], collapse = ", "), "and",
                      towards[length(towards)]),
                paste(paste(x$iterations[-length(towards)], collapse = ", "), "and",
                      x$iterations[length(towards)])))
  }
  if (!is.null(x$tiling)) print_tiling(x$tiling)
  # The columns are the responses to unit winds toward east, north, west
  # and south: winds from the west, south, east and north. A basis from the
  # flow has the last two the negatives of the first two, so opposite winds
  # have one speed, shown once.
  speed <- sqrt(x$u^2 + x$v^2)
  symmetric <- isTRUE(all.equal(x$u[, 3:4], -x$u[, 1:2], tolerance = 1e-12, check.attributes = FALSE)) &&
    isTRUE(all.equal(x$v[, 3:4], -x$v[, 1:2], tolerance = 1e-12, check.attributes = FALSE))
  table <- data.frame(site = if (is.null(x$sites)) seq_len(n_sites) else x$sites,
                      stringsAsFactors = FALSE)
  if (!is.null(x$x)) {
    # map coordinates in full: a column of 80000 and 100000 would otherwise
    # print as 8e+04 and 1e+05
    table$x <- coordinate_text(x$x)
    table$y <- coordinate_text(x$y)
  }
  if (symmetric) {
    table$N_S <- signif(speed[, 2], digits)
    table$E_W <- signif(speed[, 1], digits)
  } else {
    table$from_N <- signif(speed[, 4], digits)
    table$from_E <- signif(speed[, 3], digits)
    table$from_S <- signif(speed[, 2], digits)
    table$from_W <- signif(speed[, 1], digits)
  }
  attributes <- x$site_attributes
  if (!is.null(attributes)) {
    attributes <- attributes[setdiff(names(attributes), names(table))]
    if (ncol(attributes) > 0) table <- cbind(table, attributes)
  }
  cat(if (symmetric) {
    paste0("Speed at each site for a background wind of 1 m/s from north or south (N_S) and\n",
           "from east or west (E_W) (the flow is linear: opposite winds give one speed):\n")
  } else {
    "Speed at each site for a background wind of 1 m/s from each side:\n"
  })
  print(utils::head(table, n), row.names = FALSE, ...)
  if (n_sites > n) cat(sprintf("... and %d more sites\n", n_sites - n))
  invisible(x)
}

# Coordinates as text in fixed notation, to the precision print() would show.
coordinate_text <- function(v) format(v, scientific = FALSE, trim = TRUE, drop0trailing = TRUE)
