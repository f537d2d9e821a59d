#' Site wind speed from four basis wind fields
#'
#' Combines four basis wind fields with four weights into one wind vector
#' \eqn{(u, v)} per point, optionally passes it through a 2 x 2 transfer
#' matrix, and optionally scales the speed by a factor interpolated by wind
#' direction from a table of equal direction sectors.
#'
#' For each point the wind vector is \eqn{u = \sum_j U_{j} w_j} and
#' \eqn{v = \sum_j V_{j} w_j}, summed in column order. With a transfer matrix
#' \eqn{T} the speed is \eqn{|T (u, v)|}, otherwise \eqn{|(u, v)|}.
#'
#' **Directions.** \eqn{u} is the eastward (+x) and \eqn{v} the northward
#' (+y) component. The direction of \eqn{(u, v)} is measured in degrees
#' clockwise from north and names the side the wind comes from (0 = from the
#' north, 90 = from the east). With `m` sector factors, sector `k`
#' (`k = 0, ..., m - 1`) starts at `k * 360 / m` degrees and its factor holds
#' exactly there; in between, factors are interpolated linearly, and after
#' the last sector comes the first again. These are the default directions
#' of an exposure rose with `m` directions, so a rose's factors can be used
#' as sector factors directly. The factor is always looked up at the
#' direction of the untransformed vector \eqn{(u, v)}, also when a transfer
#' matrix is given.
#'
#' @param u_basis,v_basis Numeric matrices with one row per point and 4
#'   columns: the eastward (`u_basis`) and northward (`v_basis`) components
#'   of the four basis wind fields.
#' @param weights Numeric vector of 4 finite weights, one per basis field.
#' @param transfer Optional 2 x 2 numeric matrix applied to \eqn{(u, v)}.
#'   A plain vector of 4 numbers is read row by row.
#' @param sector_factors Optional numeric vector of non-negative factors (at
#'   most 100), one per direction sector.
#' @return A numeric vector with one speed per point. A point whose combined
#'   vector \eqn{(u, v)} is not finite (for instance a missing basis value,
#'   even one whose weight is 0) gives `NA`.
#' @export
#' @examples
#' u <- rbind(c(1, 0, 0, 0), c(0, 1, 0, 0))
#' v <- rbind(c(0, 0, 1, 0), c(0, 0, 0, 1))
#' wind_speed(u, v, weights = c(3, 4, 4, 3))
#'
#' # a stronger wind from the west (sector 3 of 4) than from the north
#' wind_speed(u, v, weights = c(3, 4, 4, 3), sector_factors = c(1, 1, 1, 1.2))
#'
#' # a transfer matrix that doubles the eastward component
#' wind_speed(u, v, weights = c(3, 4, 4, 3), transfer = diag(c(2, 1)))
wind_speed <- function(u_basis, v_basis, weights, transfer = NULL,
                       sector_factors = NULL) {
  check_numeric_matrix(u_basis, "u_basis", ncol = 4)
  check_numeric_matrix(v_basis, "v_basis", ncol = 4)
  if (nrow(u_basis) != nrow(v_basis)) {
    stop_arg("v_basis", "must have as many rows as `u_basis`")
  }
  check_numeric(weights, "weights", len = 4, finite = TRUE)
  if (!is.null(transfer)) {
    check_numeric(transfer, "transfer", len = 4, finite = TRUE)
    if (is.matrix(transfer)) {
      if (!identical(dim(transfer), c(2L, 2L))) stop_arg("transfer", "must be a 2 x 2 matrix")
      transfer <- t(transfer)
    }
  }
  if (!is.null(sector_factors)) {
    check_numeric(sector_factors, "sector_factors")
    if (length(sector_factors) < 1 || !all(is.finite(sector_factors)) || any(sector_factors < 0) ||
        any(sector_factors > 100)) {
      stop_arg("sector_factors", "must be a non-empty vector of non-negative factors of at most 100",
               hint = "Sector factors scale the wind speed: exposure roses give values near 1.")
    }
  }
  mode <- if (is.null(transfer)) {
    if (is.null(sector_factors)) 0L else 3L
  } else {
    if (is.null(sector_factors)) 1L else 2L
  }
  .Call(`_pelmarok_wind_apply_native`, u_basis, v_basis, weights,
        as.double(if (is.null(transfer)) c(1, 0, 0, 1) else transfer),
        as.double(if (is.null(sector_factors)) 1 else sector_factors),
        mode)
}
