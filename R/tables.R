# Tables of points (sites, targets) as users give them. Columns are found by
# name wherever names exist; position is trusted only for a plain matrix of
# exactly the expected width, so a table with columns (y, x) or a forgotten
# column can never be read as something else.

# Returns a data frame with `site` (labels) and the numeric `columns`.
# Labels come from a `site` or `name` column, else character row names,
# else row numbers. A matrix with column names must name every wanted
# column. Spatial points (terra or sf, R/site_points.R) give x and y from
# their geometry and the other columns from their attributes, and must
# share the coordinate system of `raster` (the map named `raster_arg`) when
# both have one. The other columns of a data frame, and the attributes of
# points, but for the columns taken, are kept as the table's "attributes"
# for the results to carry (see site_attributes()); a data frame's are
# marked as columns, which give way to a result's own columns of that name.
point_table <- function(table, arg, columns, raster = NULL, raster_arg = NULL) {
  wanted <- paste0("`", columns, "`", collapse = ", ")
  shape_hint <- sprintf("Give a data frame with columns %s, or a numeric matrix with those columns in that order.",
                        wanted)
  labels <- NULL
  carried <- NULL
  if (is_spatial_points(table)) {
    points <- spatial_point_coordinates(table, arg)
    check_points_crs(points, arg, raster, raster_arg)
    attributes <- points$attributes
    missing <- setdiff(columns, c("x", "y", names(attributes)))
    if (length(missing) > 0) {
      stop_arg(arg, sprintf("has no attribute %s (its attributes are %s)",
                            paste0("`", missing, "`", collapse = ", "),
                            describe_names(names(attributes))),
               hint = sprintf("Add it to the points, such as %s$%s <- 10.", arg, missing[1]))
    }
    carried <- attributes[setdiff(names(attributes), columns)]
    table <- attributes[setdiff(names(attributes), c("x", "y"))]
    table$x <- points$x
    table$y <- points$y
    rownames(table) <- NULL
  } else if (is.data.frame(table)) {
    others <- setdiff(names(table), columns)
    if (length(others) > 0) {
      carried <- as.data.frame(table)[others]
      attr(carried, "from_columns") <- TRUE
    }
  }
  if (is.data.frame(table)) {
    missing <- setdiff(columns, names(table))
    if (length(missing) > 0) {
      stop_arg(arg, sprintf("has no column%s %s (its columns are %s)",
                            if (length(missing) == 1) "" else "s",
                            paste0("`", missing, "`", collapse = ", "),
                            describe_names(names(table))),
               hint = shape_hint)
    }
    values <- lapply(columns, function(name) table[[name]])
    label_col <- intersect(c("site", "name"), names(table))
    if (length(label_col) > 0) labels <- table[[label_col[1]]]
    if (is.null(labels) && is.character(attr(table, "row.names"))) labels <- rownames(table)
  } else if (is.matrix(table)) {
    names_given <- colnames(table)
    if (!is.null(names_given) && all(columns %in% names_given)) {
      values <- lapply(columns, function(name) table[, name])
    } else if (is.null(names_given) && ncol(table) == length(columns)) {
      values <- lapply(seq_along(columns), function(j) table[, j])
    } else if (is.null(names_given)) {
      stop_arg(arg, sprintf("is a matrix of %d unnamed column%s; %d are needed (%s)",
                            ncol(table), if (ncol(table) == 1) "" else "s",
                            length(columns), wanted),
               hint = shape_hint)
    } else {
      stop_arg(arg, sprintf("has columns %s, not %s", describe_names(names_given), wanted),
               hint = shape_hint)
    }
    labels <- rownames(table)
  } else {
    stop_arg(arg, sprintf("must be a data frame or a matrix with columns %s", wanted),
             hint = shape_hint)
  }
  names(values) <- columns
  for (name in columns) check_point_column(values[[name]], name, arg)
  n <- length(values[[1]])
  if (n < 1) stop_arg(arg, "has no rows", hint = "Give at least one point.")
  for (name in columns) {
    bad <- which(!is.finite(values[[name]]))
    if (length(bad) > 0) {
      stop_arg(arg, sprintf("has %d row%s whose `%s` is not a finite number (the first: row %d)",
                            length(bad), if (length(bad) == 1) "" else "s", name, bad[1]),
               hint = "Remove those rows or fill in their values.")
    }
  }
  if (is.null(labels)) labels <- seq_len(n)
  if (is.factor(labels)) labels <- as.character(labels)
  labels <- as.character(labels)
  duplicated_label <- labels[duplicated(labels)]
  if (anyNA(labels) || length(duplicated_label) > 0) {
    stop_arg(arg, if (anyNA(labels)) "has a missing site name" else
               sprintf("names two sites \"%s\"", duplicated_label[1]),
             hint = "Give every site a different name (a `site` or `name` column, or row names).")
  }
  out <- data.frame(site = labels, stringsAsFactors = FALSE)
  for (name in columns) out[[name]] <- as.double(values[[name]])
  if (!is.null(carried)) {
    rownames(carried) <- NULL
    attr(out, "attributes") <- carried
  }
  out
}

# A coordinate column must hold numbers: a factor would give its level codes
# and text would give nothing sensible.
check_point_column <- function(v, name, arg) {
  if (is.factor(v)) {
    stop_arg(arg, sprintf("has a factor column `%s`; its level codes are not coordinates", name),
             hint = sprintf("Convert it first: as.numeric(as.character(%s$%s)).", arg, name))
  }
  if (!is.numeric(v)) {
    stop_arg(arg, sprintf("has a non-numeric column `%s` (%s)", name, class(v)[1]),
             hint = sprintf("Give `%s` as numbers in metres.", name))
  }
  invisible(v)
}

describe_names <- function(names) {
  if (length(names) == 0) return("unnamed")
  shown <- paste0("`", utils::head(names, 6), "`", collapse = ", ")
  if (length(names) > 6) shown <- paste0(shown, ", ...")
  shown
}

# Site names and coordinates: a data frame with columns x and y, or a
# two-column matrix (x, y).
site_table <- function(targets, arg, raster = NULL, raster_arg = NULL) {
  point_table(targets, arg, c("x", "y"), raster, raster_arg)
}
