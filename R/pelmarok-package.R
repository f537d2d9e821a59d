#' pelmarok: wind over terrain and land cover
#'
#' Three computations over gridded maps, each reached through one native
#' routine:
#' \itemize{
#'   \item exposure roses from maps of surface roughness length;
#'   \item site wind speeds from four basis wind fields, an optional transfer
#'     matrix and direction-sector factors ([wind_speed()]);
#'   \item a modal terrain-following flow solver on periodic grids.
#' }
#'
#' Directions throughout the package are in degrees clockwise from north
#' (the +y axis) and name the side the wind comes from: 0 is a northerly
#' wind, 90 an easterly one.
#'
#' @keywords internal
#' @useDynLib pelmarok, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
