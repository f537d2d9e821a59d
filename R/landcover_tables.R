#' Roughness tables of land-cover classifications
#'
#' The tables [landcover_roughness()] uses to turn land-cover classes into
#' roughness length \eqn{z_0} and displacement height \eqn{d}, for three
#' classifications in wide use:
#' \describe{
#'   \item{`"worldcover"`}{ESA WorldCover (10 m, worldwide, versions 100
#'     and 200): 11 classes, codes 10 to 100.}
#'   \item{`"corine"`}{CORINE Land Cover (Europe): 44 classes, by their
#'     three-digit codes (111 to 523, column `class`) and by the grid codes
#'     1 to 44 of the CLC raster product (column `grid_code`); both are
#'     accepted, as the two sets do not overlap. The raster's code 48 (no
#'     data) and its codes for unclassified areas are not classes: set them
#'     to `NA` first.}
#'   \item{`"nlcd"`}{National Land Cover Database (USA): the 16 classes of
#'     the conterminous legend, codes 11 to 95. The four classes found only
#'     in Alaska (51, 72, 73, 74) are not included; give them in a table of
#'     your own.}
#' }
#'
#' **Roughness length.** Each class is placed in one of the eight classes
#' of the Davenport roughness classification as revised by Wieringa, by
#' matching the class's definition to the terrain that each roughness class
#' describes, and takes that class's roughness length (column
#' `roughness_class`):
#'
#' | roughness class | \eqn{z_0} (m) | terrain |
#' |---|---|---|
#' | 1 sea | 0.0002 | open water, tidal flats, featureless flat plains |
#' | 2 smooth | 0.005 | featureless land without noticeable obstacles: beaches, ice, bare or snow-covered ground |
#' | 3 open | 0.03 | level country with low vegetation (grass, heather, moor, tundra) and isolated obstacles; airfields |
#' | 4 roughly open | 0.10 | low crops, or open country with occasional low obstacles |
#' | 5 rough | 0.25 | high crops or crops of varying height, scattered obstacles (shelterbelts, buildings) |
#' | 6 very rough | 0.5 | landscapes with many large obstacle groups; bushland, orchards, young forest; low buildings 3 to 7 heights apart |
#' | 7 skimming | 1.0 | mature regular forest; densely built-up areas of similar heights |
#' | 8 chaotic | 2.0 (or more) | city centres of mixed high- and low-rise buildings; large irregular forests with clearings |
#'
#' Sources: Wieringa (1992), updating Davenport's classification; Wieringa,
#' Davenport, Grimmond and Oke (2001), the same classes with their terrain
#' descriptions; and the same table in the WMO *Guide to Instruments and
#' Methods of Observation* (WMO-No. 8), chapter on surface wind. Class 8
#' is open-ended; its lower bound is used.
#'
#' **What is judgement.** The eight roughness classes and their \eqn{z_0}
#' are published values; which roughness class each land-cover class falls
#' in is this package's judgement, from the definitions of the WorldCover,
#' CORINE and NLCD classes and the terrain descriptions of the roughness
#' classes, not a value taken from a published land-cover table. Classes
#' that span several kinds of terrain are the least certain: built-up land
#' (WorldCover 50 and NLCD 23 and 24 are taken as densely built, class 7;
#' suburbs are class 6 and city centres class 8), shrubland (WorldCover 20,
#' NLCD 52 and CORINE 323: class 5; tall bush is class 6), mangroves and
#' woody wetlands, mosaics of crops and natural vegetation (CORINE 241 to
#' 244), ports, mineral extraction and dump sites, and burnt areas. All
#' herbaceous wetlands, salt marshes among them (CORINE 411, 412 and 421,
#' WorldCover 90, NLCD 95), are open low vegetation, class 3. The canopy
#' heights behind the displacement heights are estimates from the roughness
#' (below), not measurements. Other published tables differ from these by
#' up to a class: the European Wind Atlas (Troen and Petersen 1989) gives
#' forests 0.4 m, for instance, and Silva,
#' Ribeiro and Guedes (2007) give their own values for the CORINE classes.
#' Where you hold such a table, or measurements, give it to
#' [landcover_roughness()] as a table of your own.
#'
#' **Displacement height.** Over a canopy (trees, bushes, crops, buildings)
#' the logarithmic wind profile starts at the displacement height \eqn{d},
#' about two thirds of the canopy height \eqn{h}, and the roughness length
#' is about a tenth of it: \eqn{d \approx 2h/3}, \eqn{z_0 \approx h/10}
#' (Oke 1987; Garratt 1992). Land cover does not say how tall its canopy
#' is, so the tables take the canopy height that the class's roughness
#' length implies, \eqn{h = 10 z_0} (column `canopy_height`), and
#' \eqn{d = 2h/3}: 6.7 m for forest and dense buildings, 3.3 m for
#' orchards and suburbs, 0.2 m for grass. Water, ice, snow, bare ground,
#' rock and sand have no canopy (\eqn{h = d = 0}). Where the real canopy
#' is known, for example from a canopy height model, use a table of your
#' own (or a map of \eqn{d = 2h/3}).
#'
#' @references
#' Davenport, A. G. (1960). Rationale for determining design wind
#' velocities. *Journal of the Structural Division, ASCE* 86, 39-68.
#'
#' Garratt, J. R. (1992). *The Atmospheric Boundary Layer*. Cambridge
#' University Press.
#'
#' Oke, T. R. (1987). *Boundary Layer Climates*, 2nd ed. Methuen.
#'
#' Silva, J., Ribeiro, C. and Guedes, R. (2007). Roughness length
#' classification of Corine Land Cover classes. *Proceedings of the European
#' Wind Energy Conference 2007*, Milan.
#'
#' Troen, I. and Petersen, E. L. (1989). *European Wind Atlas*. Risoe
#' National Laboratory, Roskilde.
#'
#' Wieringa, J. (1992). Updating the Davenport roughness classification.
#' *Journal of Wind Engineering and Industrial Aerodynamics* 41-44, 357-368.
#'
#' Wieringa, J., Davenport, A. G., Grimmond, C. S. B. and Oke, T. R. (2001).
#' New revision of Davenport roughness classification. *Proceedings of the
#' 3rd European and African Conference on Wind Engineering*, Eindhoven.
#'
#' WMO (2018). *Guide to Instruments and Methods of Observation*, Volume I,
#' chapter 5 (Measurement of surface wind), annex on the exposure of wind
#' instruments. WMO-No. 8. World Meteorological Organization, Geneva.
#'
#' @param name Which table: `"worldcover"`, `"corine"` or `"nlcd"`.
#' @return A data frame with one row per class: `class` (the code), for
#'   CORINE also `grid_code`, `label`, `roughness_class` (Davenport-Wieringa,
#'   1 to 8), `z0` and `d` (metres) and `canopy_height` (metres, the
#'   \eqn{h} behind `d`). It is a table [landcover_roughness()] takes as
#'   `table`, ready to be edited into one of your own.
#' @seealso [landcover_roughness()]
#' @export
#' @examples
#' landcover_table("worldcover")
#'
#' # a table of your own: the WorldCover table with taller forest
#' mine <- landcover_table("worldcover")
#' mine$d[mine$class == 10] <- 2 / 3 * 25
#' mine[mine$class == 10, ]
landcover_table <- function(name = c("worldcover", "corine", "nlcd")) {
  if (!is.character(name) || length(name) < 1 || is.na(name[1]) ||
      !(name[1] %in% landcover_table_names)) {
    stop_arg("name", sprintf("must be one of %s",
                             paste0("\"", landcover_table_names, "\"", collapse = ", ")),
             hint = "Or give a table of your own to landcover_roughness().")
  }
  name <- name[1]
  path <- system.file("extdata", "landcover", paste0(name, ".csv"), package = "pelmarok",
                      mustWork = TRUE)
  table <- utils::read.csv(path, stringsAsFactors = FALSE)
  # d follows from the canopy height, so it is computed here rather than
  # stored rounded in the file.
  table$d <- 2 * table$canopy_height / 3
  first <- intersect(c("class", "grid_code", "label", "roughness_class", "z0", "d"), names(table))
  table[c(first, setdiff(names(table), first))]
}

landcover_table_names <- c("worldcover", "corine", "nlcd")

# A table given to landcover_roughness() as the lookup it uses: unique class
# codes with their z0 and d. A shipped table's grid codes (CORINE) are
# further keys to the same rows.
landcover_lookup <- function(table, arg = "table") {
  if (is.character(table)) {
    name <- table[1]
    if (length(table) != 1 || is.na(name) || !(name %in% landcover_table_names)) {
      stop_arg(arg, sprintf("must be one of %s, or a data frame with columns `class`, `z0` and `d`",
                            paste0("\"", landcover_table_names, "\"", collapse = ", ")))
    }
    shipped <- landcover_table(name)
    keys <- c(shipped$class, shipped$grid_code)
    rows <- c(seq_len(nrow(shipped)), if (!is.null(shipped$grid_code)) seq_len(nrow(shipped)))
    return(list(name = name, class = as.double(keys), z0 = shipped$z0[rows],
                d = shipped$d[rows]))
  }
  if (!is.data.frame(table)) {
    stop_arg(arg, "must be the name of a shipped table or a data frame with columns `class`, `z0` and `d`",
             hint = "See landcover_table() for the shipped tables.")
  }
  missing <- setdiff(c("class", "z0"), names(table))
  if (length(missing) > 0) {
    stop_arg(arg, sprintf("has no column%s %s (its columns are %s)",
                          if (length(missing) == 1) "" else "s",
                          paste0("`", missing, "`", collapse = ", "), describe_names(names(table))),
             hint = "Give a data frame with columns `class`, `z0` and `d` (d may be left out for 0).")
  }
  if (nrow(table) == 0) stop_arg(arg, "has no rows", hint = "Give at least one class.")
  class_code <- table$class
  if (!is.numeric(class_code) || any(!is.finite(class_code))) {
    stop_arg(arg, "must have finite numbers in its `class` column: the codes stored in the map",
             hint = if (is.factor(class_code) || is.character(class_code))
               "Give the codes as numbers, for example as.numeric(as.character(table$class)).")
  }
  repeated <- class_code[duplicated(class_code)]
  if (length(repeated) > 0) {
    stop_arg(arg, sprintf("gives class %s more than once", format(repeated[1])),
             hint = "Give each class one row.")
  }
  z0 <- table$z0
  if (!is.numeric(z0) || any(!is.finite(z0) | z0 <= 0)) {
    bad <- if (is.numeric(z0)) which(!is.finite(z0) | z0 <= 0)[1] else 1L
    stop_arg(arg, sprintf("must have positive finite roughness lengths in `z0` (row %d is %s)",
                          bad, format(z0[bad])),
             hint = "Roughness lengths are in metres, such as 0.03 for grass or 1 for forest.")
  }
  d <- if (is.null(table$d)) rep(0, nrow(table)) else table$d
  if (!is.numeric(d) || any(!is.finite(d) | d < 0)) {
    bad <- if (is.numeric(d)) which(!is.finite(d) | d < 0)[1] else 1L
    stop_arg(arg, sprintf("must have finite displacement heights of at least 0 in `d` (row %d is %s)",
                          bad, format(d[bad])),
             hint = "Displacement heights are in metres: 0 without a canopy, about 2/3 of its height over one.")
  }
  list(name = NULL, class = as.double(class_code), z0 = as.double(z0), d = as.double(d))
}
