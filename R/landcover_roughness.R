#' Roughness length and displacement height from a land-cover map
#'
#' Turns a map of land-cover classes into maps of roughness length
#' \eqn{z_0} and displacement height \eqn{d}, by a table of classes: one of
#' the shipped tables for ESA WorldCover, CORINE Land Cover and NLCD (see
#' [landcover_table()] for their values and sources), or a table of your
#' own. The roughness map is what [exposure_rose()], [exposure_roses()],
#' [exposure_map()] and [wind_map()] take as `roughness`.
#'
#' **Classes.** Every class in the map must be in the table: a map with
#' classes the table lacks is refused, with the list of them, and nothing
#' is returned or written. Classes are matched as numbers, so a class raster
#' that was resampled or projected with bilinear or cubic interpolation,
#' which invents fractional classes between neighbouring codes, is refused
#' too: resample and project land cover with `method = "near"` (or
#' `"mode"` to a coarser grid). ESA WorldCover comes in longitude and
#' latitude, for instance: project it to the metric grid of your DEM
#' first, such as
#' `terra::project(cover, dem, method = "mode")`.
#'
#' **Missing cells.** A cell without a class (`NA`) has `NA` roughness and
#' displacement height, with a warning: the functions that take roughness
#' refuse missing cells, so give them a class first or a value afterwards,
#' as the warning says.
#'
#' **Large maps.** A raster is read and converted block by block, as terra
#' cuts it to fit memory, so a class map on disk larger than memory can be
#' converted: give `filename` and the two layers are written to that file
#' block by block, as 8-byte floats (exactly the table's values). Without
#' `filename` the result is held in memory when it fits, else terra puts it
#' in a temporary file. A map of 10000 x 10000 cells on disk takes about
#' half a minute of processor time, most of it GDAL writing the result
#' (see `bench/landcover.R`). Progress is reported block by block through
#' progressr when it is installed (see the README's "Progress" section for
#' the line that turns it on).
#'
#' @param x The land-cover classes: a numeric matrix of class codes (any
#'   orientation; the result has the same), or a single-layer terra
#'   `SpatRaster`, in memory or on disk.
#' @param table The classes' roughness: `"worldcover"` (the default),
#'   `"corine"` or `"nlcd"` for a shipped table (see [landcover_table()]), or
#'   a data frame with columns `class` (the codes in `x`), `z0` (m,
#'   positive) and `d` (m, at least 0; may be left out for no displacement).
#' @param filename For a raster `x`, an optional GeoTIFF file (`.tif`) to
#'   write the result to, block by block; the result is then read from it.
#' @param overwrite If `TRUE`, replace a file of that name.
#' @return For a matrix, a list of two matrices shaped like `x`: `z0` and
#'   `d` (metres). For a raster, a `SpatRaster` with the geometry of `x` and
#'   two layers, `z0` and `d`.
#' @seealso [landcover_table()] for the tables and their sources;
#'   [exposure_map()] and [wind_map()], which take the roughness.
#' @export
#' @examples
#' # ESA WorldCover codes: grassland with a band of forest and a lake
#' cover <- matrix(30, 20, 20)
#' cover[, 8:10] <- 10
#' cover[1:5, 15:20] <- 80
#' surface <- landcover_roughness(cover)
#' table(surface$z0)
#' range(surface$d)
#'
#' # a table of your own, with the classes of your map
#' mine <- data.frame(class = c(1, 2, 3), z0 = c(0.0002, 0.03, 0.8), d = c(0, 0, 12))
#' landcover_roughness(matrix(c(1, 2, 3, 2), 2), table = mine)
#'
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   classes <- terra::rast(cover[20:1, ], extent = terra::ext(0, 2000, 0, 2000),
#'                          crs = "EPSG:32633")
#'   surface <- landcover_roughness(classes)
#'   surface
#'   roses <- exposure_map(surface$z0, n_dir = 8, max_fetch = 300)
#' }
landcover_roughness <- function(x, table = "worldcover", filename = NULL, overwrite = FALSE) {
  lookup <- landcover_lookup(table)
  check_output_file(filename, overwrite)
  if (is_spat_raster(x)) {
    require_terra()
    if (terra::nlyr(x) != 1) {
      stop_arg("x", sprintf("must have a single layer of classes, not %d; select one with x[[i]]",
                            terra::nlyr(x)))
    }
    if (!terra::hasValues(x)) {
      stop_arg("x", "is a raster without values: only its geometry is set",
               hint = "Read the land cover with terra::rast(\"file.tif\"), or set its values.")
    }
    # writing over the file being read would destroy the land cover
    sources <- terra::sources(x)
    if (!is.null(filename) && file.exists(filename) &&
        normalizePath(filename) %in% normalizePath(sources[nzchar(sources)])) {
      stop_arg("filename", sprintf("is the file `x` is read from: %s", filename),
               hint = "Write the roughness to another file.")
    }
    return(landcover_raster(x, lookup, filename, overwrite))
  }
  if (!is.null(filename)) {
    stop_arg("filename", "is for a raster `x`: the result for a matrix is returned as matrices",
             hint = "Drop `filename`, or give `x` as a terra SpatRaster.")
  }
  if (!is.matrix(x) || !is.numeric(x)) {
    stop_arg("x", "must be a numeric matrix of class codes or a terra SpatRaster",
             hint = if (is.matrix(x) && (is.character(x) || is.factor(x)))
               "Give the codes as numbers, for example matrix(as.numeric(x), nrow(x)).")
  }
  part <- landcover_values(x, lookup)
  if (length(part$unknown) > 0) stop_unknown_classes(part$unknown, lookup)
  if (part$missing > 0) warn_missing_classes(part$missing, lookup, raster = FALSE)
  shape <- attributes(x)[c("dim", "dimnames")]
  shape <- shape[!vapply(shape, is.null, logical(1))]
  z0 <- part$z0
  d <- part$d
  attributes(z0) <- shape
  attributes(d) <- shape
  list(z0 = z0, d = d)
}

# One block of classes (any vector or matrix) through the lookup: z0 and d
# for every cell, the classes the table lacks and the number of missing
# cells. match() finds each code's row in one hashed pass; the slower work
# of sorting out what did not match runs only when something did not.
landcover_values <- function(v, lookup) {
  row <- match(v, lookup$class)
  unknown <- numeric(0)
  missing <- 0
  if (anyNA(row)) {
    unmatched <- v[is.na(row)]
    gap <- is.na(unmatched)
    missing <- sum(gap)
    unknown <- unique(unmatched[!gap])
  }
  list(z0 = lookup$z0[row], d = lookup$d[row], unknown = unknown, missing = missing)
}

# A raster block by block into a two-layer raster, in memory or in a file.
# Nothing is left behind on refusal or interrupt: classes the table lacks
# are collected over the whole map (so the refusal lists them all) while
# writing stops at the first, and the half-written output is removed.
landcover_raster <- function(x, lookup, filename, overwrite) {
  out <- terra::rast(x, nlyrs = 2)
  names(out) <- c("z0", "d")
  restore_cache <- small_gdal_cache()
  on.exit(restore_cache(), add = TRUE)
  terra::readStart(x)
  on.exit(terra::readStop(x), add = TRUE)
  blocks <- terra::writeStart(out, if (is.null(filename)) "" else filename,
                              overwrite = overwrite, datatype = "FLT8S", names = c("z0", "d"))
  finished <- FALSE
  on.exit(if (!finished) {
    try(terra::writeStop(out), silent = TRUE)
    if (!is.null(filename)) unlink(c(filename, paste0(filename, ".aux.xml")))
  }, add = TRUE)
  unknown <- numeric(0)
  missing <- 0
  n_cols <- terra::ncol(x)
  progress <- job_progress(blocks$n, environment())
  for (i in seq_len(blocks$n)) {
    v <- terra::readValues(x, blocks$row[i], blocks$nrows[i], 1, n_cols)
    part <- landcover_values(v, lookup)
    unknown <- union(unknown, part$unknown)
    missing <- missing + part$missing
    if (length(unknown) == 0) {
      terra::writeValues(out, c(part$z0, part$d), blocks$row[i], blocks$nrows[i])
    }
    progress()
  }
  if (length(unknown) > 0) stop_unknown_classes(unknown, lookup)
  out <- terra::writeStop(out)
  finished <- TRUE
  if (missing > 0) warn_missing_classes(missing, lookup, raster = TRUE)
  out
}

stop_unknown_classes <- function(unknown, lookup) {
  unknown <- sort(unknown)
  shown <- as.character(utils::head(unknown, 20))
  listed <- paste(shown, collapse = ", ")
  if (length(unknown) > 20) listed <- sprintf("%s and %d more", listed, length(unknown) - 20)
  table_name <- if (is.null(lookup$name)) "the table given" else
    sprintf("the \"%s\" table", lookup$name)
  hint <- if (any(unknown != round(unknown))) {
    paste("Fractional classes come from resampling or projecting land cover with bilinear or",
          "cubic interpolation: use method = \"near\" (or \"mode\" to a coarser grid) instead.")
  } else {
    fits <- Filter(function(name) {
      !identical(name, lookup$name) && all(unknown %in% landcover_lookup(name)$class)
    }, landcover_table_names)
    no_data <- if (identical(lookup$name, "corine") && 48 %in% unknown) {
      "48 is the no-data code of the CORINE raster: set it to NA. "
    }
    paste0(no_data, if (length(fits) > 0) sprintf(
      "They are all classes of the \"%s\" table: is that the classification of `x`? ", fits[1]),
      "Give a table of your own with these classes (a data frame with columns class, z0 and d; ",
      "landcover_table() gives one to start from), or set their cells to NA.")
  }
  stop_arg("x", sprintf("has %s that %s lacks: %s",
                        if (length(unknown) == 1) "a class" else sprintf("%d classes", length(unknown)),
                        table_name, listed),
           hint = hint, class = "pelmarok_error_landcover_class")
}

warn_missing_classes <- function(missing, lookup, raster) {
  # Sea and lakes are the usual holes at a land-cover map's edge.
  water <- c(worldcover = 80, corine = 523, nlcd = 11)
  example <- if (is.null(lookup$name)) lookup$class[1] else water[[lookup$name]]
  fill <- if (raster) sprintf("x <- terra::classify(x, cbind(NA, %s))", format(example)) else
    sprintf("x[is.na(x)] <- %s", format(example))
  warn_plain(sprintf(paste0(
    "`x` has %.0f cell%s without a class (NA); %s z0 and d are NA, which exposure_rose(), ",
    "exposure_map() and wind_map() refuse."), missing, if (missing == 1) "" else "s",
    if (missing == 1) "its" else "their"),
    hint = sprintf(paste0("Give them a class first (for example %s%s), or a roughness ",
                          "afterwards (for example 0.0002 m, open water)."),
                   fill, if (is.null(lookup$name)) "" else ", open water"),
    class = "pelmarok_warning_missing_cells")
}
