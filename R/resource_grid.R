#' Write and read wind-resource grids (`.wrg` files)
#'
#' The `.wrg` text format holds a wind climate for every cell of a regular
#' grid. Its first line gives the number of columns and rows, the x and y
#' of the first (south-west) cell and the cell size; then one line per
#' cell: a name, x, y, elevation and height (m), the Weibull A (m/s) and k
#' and the power density (W/m²) of all sectors, the number of sectors, and
#' for each sector its frequency, A and k.
#'
#' **Columns and scalings.** Each value has a fixed width and number of
#' decimals; the per-sector values are integers in fixed scalings:
#'
#' | field | written as |
#' |---|---|
#' | name | text, 10 characters, left-aligned |
#' | x, y | 10 characters, 1 decimal (m) |
#' | elevation | 8 characters, 1 decimal (m) |
#' | height | 5 characters, 1 decimal (m) |
#' | A | 5 characters, 2 decimals (m/s) |
#' | k | 6 characters, 3 decimals |
#' | power density | 10 characters, 1 decimal (W/m²) |
#' | number of sectors | 3 characters |
#' | sector frequency | 4 characters, integer: per mille (frequency x 1000) |
#' | sector A | 4 characters, integer: tenths of m/s (A x 10) |
#' | sector k | 5 characters, integer: hundredths (k x 100) |
#'
#' Fields are separated by a space, so whitespace readers and fixed-column
#' readers both read the file. Values are rounded to these scalings
#' (`round()`, halves to even); so a cell's sector frequency is known to
#' 0.1 %, its sector A to 0.1 m/s and its sector k to 0.01. Reading a
#' written file gives the rounded values exactly, and writing them again
#' gives the same file.
#'
#' **Cells.** `cells` is a map from [climate_map()] (with `height`), or a
#' data frame with one row per cell and columns `x`,
#' `y`, `elevation`, `height`, `A`, `k`, optionally `power_density` (else
#' computed from `A` and `k` with `air_density`) and `name`, and per sector
#' `i` the columns `frequency_i`, `A_i` and `k_i` (as [climate_cells()]
#' makes them from climates, and as the layers of a climate map are
#' named). The cells must fill a regular grid: every combination of the
#' distinct x and y, equally spaced with the same step in x and y (give
#' `cell_size` for a grid one cell wide). They are written in the order
#' given. A sector in which a cell has no hours (frequency 0), or too few
#' to fit a Weibull to, has neither A nor k; they are written as 0 (with a
#' warning when the sector had hours) and read back as 0. Any other missing
#' value is refused.
#'
#' @param cells A data frame of cells, see "Cells".
#' @param file Path of the `.wrg` file.
#' @param air_density Air density (kg/m³) for a power density computed
#'   here.
#' @param cell_size The grid's cell size, when the cells do not show it
#'   (a single row or column); else it must agree with them.
#' @param height The height of the climates above the terrain (m), for
#'   every cell; needed when `cells` has no `height` column (a map).
#' @param overwrite If `TRUE`, replace an existing file.
#' @return `write_wrg()`: `file`, invisibly. `read_wrg()`: the cells as a
#'   data frame like `cells` (with `name` and `power_density`), with
#'   attributes `nx`, `ny`, `xmin`, `ymin` and `cell_size` from the header.
#' @seealso [climate_cells()], [wind_climate()], [write_tab()]
#' @export
#' @examples
#' set.seed(1)
#' climates <- lapply(1:4, function(i) {
#'   direction <- stats::runif(500, 0, 360)
#'   wind_climate(stats::rweibull(500, 2, 5 + i), direction, n_sectors = 4)
#' })
#' cells <- climate_cells(climates, x = c(0, 100, 0, 100), y = c(0, 0, 100, 100),
#'                        elevation = c(10, 12, 11, 15), height = 50)
#' file <- tempfile(fileext = ".wrg")
#' write_wrg(cells, file)
#' cat(readLines(file), sep = "\n")
#' read_wrg(file)[, 1:8]
write_wrg <- function(cells, file, air_density = 1.225, cell_size = NULL, height = NULL,
                      overwrite = FALSE) {
  cells <- map_cells(cells)
  if (!is.null(height)) {
    check_scalar(height, "height", min = 0)
    cells$height <- height
  }
  if (!is.data.frame(cells) || nrow(cells) < 1) {
    stop_arg("cells", "must be a data frame with one row per cell",
             hint = "Make one with climate_cells().")
  }
  check_scalar(air_density, "air_density", min = 0, strict = TRUE)
  check_text_output(file, overwrite)
  n_sectors <- wrg_sector_count(names(cells))
  required <- c("x", "y", "elevation", "height", "A", "k")
  lost <- setdiff(required, names(cells))
  if (length(lost) > 0) {
    stop_arg("cells", sprintf("has no column%s %s", if (length(lost) == 1) "" else "s",
                              paste0("`", lost, "`", collapse = ", ")),
             hint = "Give x, y, elevation, height, A and k per cell, and per sector frequency_i, A_i and k_i.")
  }
  if (is.null(cells$power_density)) {
    cells$power_density <- air_density / 2 * weibull_cube(cells$A, cells$k)
  }
  # A sector with no hours at a cell, or too few to fit a Weibull to, has
  # no A and k; it is written as A = k = 0. With no hours its zero
  # frequency gives it no weight; with a few hours the user is told.
  unfitted <- 0L
  for (i in seq_len(n_sectors)) {
    frequency <- cells[[paste0("frequency_", i)]]
    A <- cells[[paste0("A_", i)]]
    k <- cells[[paste0("k_", i)]]
    if (!is.numeric(frequency) || !is.numeric(A) || !is.numeric(k)) next
    empty <- is.finite(frequency) & is.na(A) & is.na(k)
    unfitted <- unfitted + sum(empty & frequency > 0)
    cells[[paste0("A_", i)]][empty] <- 0
    cells[[paste0("k_", i)]][empty] <- 0
  }
  if (unfitted > 0) {
    warn_plain(sprintf(paste("%d sector%s of cells had hours but too few to fit a Weibull to;",
                             "written with A and k of 0."), unfitted,
                       if (unfitted == 1) "" else "s"),
               hint = "Use a longer series or fewer sectors for a fit in every sector.")
  }
  sector_columns <- paste0(rep(c("frequency_", "A_", "k_"), each = n_sectors),
                           rep(seq_len(n_sectors), 3))
  numbers <- c(required, "power_density", sector_columns)
  for (column in numbers) {
    value <- cells[[column]]
    if (!is.numeric(value) || !all(is.finite(value))) {
      at <- if (is.numeric(value)) which(!is.finite(value))[1] else 1
      stop_arg("cells", sprintf("has no finite number in column `%s` (row %d)", column, at),
               hint = "A resource grid needs every value; drop cells without a fit, or fill them.")
    }
  }
  names <- if (is.null(cells$name)) rep("cell", nrow(cells)) else as.character(cells$name)
  if (any(nchar(names) > 10 | grepl("\\s", names) | !nzchar(names))) {
    stop_arg("cells", "has a name longer than 10 characters, empty, or with a blank",
             hint = "Cell names in a resource grid are one word of at most 10 characters.")
  }
  grid <- wrg_grid(cells$x, cells$y, cell_size)
  scaled <- list(frequency = 1000, A = 10, k = 100)
  sector_text <- character(nrow(cells))
  for (i in seq_len(n_sectors)) {
    sector_text <- paste0(sector_text, sprintf(
      " %4.0f %4.0f %5.0f", round(cells[[paste0("frequency_", i)]] * scaled$frequency),
      round(cells[[paste0("A_", i)]] * scaled$A), round(cells[[paste0("k_", i)]] * scaled$k)))
  }
  lines <- c(sprintf("%d %d %s %s %s", grid$nx, grid$ny, exact_text(grid$xmin),
                     exact_text(grid$ymin), exact_text(grid$cell_size)),
             paste0(sprintf("%-10s %10.1f %10.1f %8.1f %5.1f %5.2f %6.3f %10.1f %3d", names,
                            cells$x, cells$y, cells$elevation, cells$height, cells$A, cells$k,
                            cells$power_density, n_sectors),
                    sector_text))
  writeLines(lines, file)
  invisible(file)
}

# A climate map (array or SpatRaster from climate_map()) as a table of
# cells; anything else is returned as it is.
map_cells <- function(cells) {
  if (is_spat_raster(cells)) {
    return(terra::as.data.frame(cells, xy = TRUE, na.rm = FALSE))
  }
  if (is.array(cells) && length(dim(cells)) == 3 && !is.null(attr(cells, "x"))) {
    shape <- dim(cells)
    out <- data.frame(x = rep(attr(cells, "x"), each = shape[1]),
                      y = rep(attr(cells, "y"), times = shape[2]))
    layers <- dimnames(cells)[[3]]
    for (i in seq_along(layers)) out[[layers[i]]] <- as.vector(cells[, , i])
    return(out)
  }
  cells
}

# The number of sectors from the columns frequency_1 ... frequency_n.
wrg_sector_count <- function(columns) {
  found <- as.integer(sub("^frequency_", "", grep("^frequency_[0-9]+$", columns, value = TRUE)))
  n <- length(found)
  if (n == 0 || !setequal(found, seq_len(n)) ||
      !all(paste0(c("A_", "k_"), rep(seq_len(n), each = 2)) %in% columns)) {
    stop_arg("cells", "must have per-sector columns frequency_i, A_i and k_i for sectors 1 to n",
             hint = "Make the cells with climate_cells().")
  }
  n
}

# The grid the cells fill: every combination of the distinct x and y, one
# cell size apart.
wrg_grid <- function(x, y, cell_size) {
  xs <- sort(unique(x))
  ys <- sort(unique(y))
  steps <- c(diff(xs), diff(ys))
  if (is.null(cell_size)) {
    if (length(steps) == 0) {
      stop_arg("cell_size", "is needed for a grid of one cell")
    }
    cell_size <- steps[1]
  } else {
    check_scalar(cell_size, "cell_size", min = 0, strict = TRUE)
  }
  regular <- all(abs(steps - cell_size) <= 1e-6 * cell_size)
  if (!regular || length(xs) * length(ys) != length(x) || anyDuplicated(paste(x, y))) {
    stop_arg("cells", sprintf(
      "do not fill a regular grid: %d distinct x and %d distinct y for %d cells%s",
      length(xs), length(ys), length(x),
      if (regular) "" else sprintf(", not all %s apart", format(cell_size))),
      hint = "A resource grid has one cell at every grid point of a rectangle.")
  }
  list(nx = length(xs), ny = length(ys), xmin = xs[1], ymin = ys[1], cell_size = cell_size)
}

#' @rdname write_wrg
#' @export
read_wrg <- function(file) {
  lines <- read_text_lines(file)
  lines <- lines[nzchar(trimws(lines))]
  if (length(lines) < 2) tab_error(file, length(lines) + 1, "a header and at least one cell", "write_wrg")
  header <- suppressWarnings(as.numeric(strsplit(trimws(lines[1]), "[[:space:]]+")[[1]]))
  if (length(header) != 5 || anyNA(header)) {
    tab_error(file, 1, "nx, ny, xmin, ymin and the cell size (5 numbers)", "write_wrg")
  }
  cells <- lapply(seq_along(lines)[-1], function(i) {
    fields <- strsplit(trimws(lines[i]), "[[:space:]]+")[[1]]
    numbers <- suppressWarnings(as.numeric(fields[-1]))
    n <- numbers[8]
    if (length(numbers) < 8 || anyNA(numbers) || !is.finite(n) ||
        length(numbers) != 8 + 3 * n) {
      tab_error(file, i, paste0("a cell: name, x, y, elevation, height, A, k, power density, ",
                                "number of sectors n, and 3 n sector values"), "write_wrg")
    }
    list(name = fields[1], numbers = numbers)
  })
  n_sectors <- cells[[1]]$numbers[8]
  if (any(vapply(cells, function(cell) cell$numbers[8], numeric(1)) != n_sectors)) {
    tab_error(file, 2 + which(vapply(cells, function(cell) cell$numbers[8], numeric(1)) != n_sectors)[1],
              sprintf("%d sectors, as the first cell", n_sectors), "write_wrg")
  }
  values <- t(vapply(cells, `[[`, numeric(8 + 3 * n_sectors), "numbers"))
  sector <- values[, -(1:8), drop = FALSE]
  columns <- seq_len(n_sectors) * 3
  out <- data.frame(name = vapply(cells, `[[`, "", "name"), x = values[, 1], y = values[, 2],
                    elevation = values[, 3], height = values[, 4], A = values[, 5],
                    k = values[, 6], power_density = values[, 7], stringsAsFactors = FALSE)
  for (i in seq_len(n_sectors)) out[[paste0("frequency_", i)]] <- sector[, columns[i] - 2] / 1000
  for (i in seq_len(n_sectors)) out[[paste0("A_", i)]] <- sector[, columns[i] - 1] / 10
  for (i in seq_len(n_sectors)) out[[paste0("k_", i)]] <- sector[, columns[i]] / 100
  structure(out, nx = header[1], ny = header[2], xmin = header[3], ymin = header[4],
            cell_size = header[5])
}

#' Climates of cells or sites as one table
#'
#' Puts the climates of several cells or sites (from [wind_climate()]) into
#' one data frame, one row per cell, in the layout [write_wrg()] writes:
#' `x`, `y`, `elevation`, `height`, `A`, `k` and `power_density` of all
#' sectors, and per sector `i` the columns `frequency_i`, `A_i` and `k_i`.
#'
#' @param climates A list of `"wind_climate"` objects with the same number
#'   of sectors.
#' @param x,y Map coordinates of the cells (m).
#' @param elevation Terrain height of the cells (m).
#' @param height Height of the climates above the terrain (m).
#' @param name Optional cell names (one word of at most 10 characters each).
#' @return A data frame with one row per climate.
#' @seealso [write_wrg()]
#' @export
#' @examples
#' set.seed(1)
#' climates <- lapply(1:2, function(i) {
#'   wind_climate(stats::rweibull(300, 2, 6), stats::runif(300, 0, 360), n_sectors = 4)
#' })
#' climate_cells(climates, x = c(0, 50), y = 0, elevation = 5, height = 80)
climate_cells <- function(climates, x, y, elevation, height, name = NULL) {
  if (inherits(climates, "wind_climate")) climates <- list(climates)
  if (!is.list(climates) || length(climates) < 1 ||
      !all(vapply(climates, inherits, logical(1), "wind_climate"))) {
    stop_arg("climates", "must be a list of wind climates", hint = "Make them with wind_climate().")
  }
  n <- length(climates)
  n_sectors <- vapply(climates, attr, numeric(1), "n_sectors")
  if (any(n_sectors != n_sectors[1])) {
    stop_arg("climates", "must all have the same number of sectors")
  }
  for (arg in c("x", "y", "elevation", "height")) {
    value <- get(arg)
    check_numeric(value, arg, finite = TRUE)
    if (!length(value) %in% c(1, n)) {
      stop_arg(arg, sprintf("must have one value per climate (%d) or one for all", n))
    }
  }
  m <- n_sectors[1]
  all <- matrix(vapply(climates, function(cl) unlist(cl[m + 1, c("A", "k", "power_density")]),
                       numeric(3)), n, 3, byrow = TRUE)
  out <- data.frame(x = rep_len(x, n), y = rep_len(y, n), elevation = rep_len(elevation, n),
                    height = rep_len(height, n), A = all[, 1], k = all[, 2],
                    power_density = all[, 3])
  if (!is.null(name)) out <- cbind(name = rep_len(as.character(name), n), out,
                                   stringsAsFactors = FALSE)
  for (field in c("frequency", "A", "k")) {
    values <- matrix(vapply(climates, function(cl) cl[[field]][seq_len(m)], numeric(m)), n, m,
                     byrow = TRUE)
    for (i in seq_len(m)) out[[paste0(field, "_", i)]] <- values[, i]
  }
  out
}
