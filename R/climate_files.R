#' Read and write observed wind climates (`.tab` files)
#'
#' The `.tab` text format holds a histogram of wind speed by direction
#' sector, as wind-resource analysts exchange measured climates:
#'
#' 1. a header: one line of free text;
#' 2. latitude and longitude of the site (degrees) and the height of the
#'    measurement above ground (m);
#' 3. the number of sectors, the speed factor (speeds in the file times
#'    this factor are m/s) and the direction offset (the centre of the
#'    first sector, degrees clockwise from north);
#' 4. the sector frequencies, one number per sector;
#' 5. one line per speed bin: the bin's upper speed, then one number per
#'    sector, the bin's frequency within that sector.
#'
#' Sector `i` is centred on `offset + (i - 1) * 360 / n`; bin `j` runs from
#' the previous bin's upper speed (0 for the first) to its own.
#'
#' **Variants.** `read_tab()` takes any number of sectors (8, 12, 16 and 36
#' are common), frequencies in per cent, per mille, as fractions or as
#' counts (only proportions are used: the sector line as shares of the
#' time, each sector's column as shares within the sector), numbers
#' separated by spaces, tabs or commas, blank lines, and comments: a line
#' whose first character (after blanks) is `#`, and anything after `#` on
#' a line of numbers. The first line is always the header. The numbers are
#' kept as the file gives them, so writing what was read gives the same
#' numbers back.
#'
#' **Frequencies written.** By default (`frequencies = "percent"`)
#' `write_tab()` writes the layout most files and the programs that read
#' them use: the sector frequencies in per cent of the time (summing to
#' 100) and each sector's bins in per mille of that sector (each column
#' summing to 1000, or all 0 for a sector without wind). A histogram of
#' counts (from [wind_histogram()] or a climate) is converted; one already
#' in per cent and per mille (summing to 100 and to 1000 within 1e-9
#' relative, as one read from such a file does) is written as it is.
#' `frequencies = "as_is"` writes the numbers `x` holds, such as the hours
#' counted by [wind_histogram()].
#'
#' **Round trip.** `write_tab()` writes each number with the fewest digits
#' that read back as the same double (15 significant digits, or 17 where 15
#' are not enough), in plain (not scientific) notation. So `read_tab()`
#' returns exactly the numbers written: `x` itself with `frequencies =
#' "as_is"` or when `x` is already in per cent and per mille, else `x` in
#' per cent and per mille (the same shares, to rounding, and the same
#' climate). Writing what was read gives the same file again.
#'
#' @param file Path of the `.tab` file.
#' @return `read_tab()`: a `"wind_histogram"` (see [wind_histogram()]),
#'   which [wind_climate()] fits. `write_tab()`: `file`, invisibly.
#' @seealso [wind_histogram()], [wind_climate()], [write_wrg()]
#' @export
#' @examples
#' set.seed(1)
#' h <- wind_histogram(stats::rweibull(2000, 2, 7), stats::runif(2000, 0, 360),
#'                     n_sectors = 8, header = "example mast", latitude = -36.88,
#'                     longitude = 174.76, height = 10)
#' file <- tempfile(fileext = ".tab")
#' write_tab(h, file)
#' cat(readLines(file, n = 6), sep = "\n")
#' identical(read_tab(file), h)
#' wind_climate(read_tab(file))
read_tab <- function(file) {
  lines <- read_text_lines(file)
  if (length(lines) == 0) tab_error(file, 1, "a header line, but the file is empty")
  header <- sub("\\s+$", "", lines[1])
  rows <- numeric_rows(lines, file, from = 2)
  need <- c("latitude, longitude and height", "the number of sectors, speed factor and direction offset",
            "the sector frequencies", "speed bins")
  # the rows in order, each checked before the next is looked for
  row <- function(i) {
    if (length(rows$values) < i) {
      tab_error(file, length(lines) + 1, sprintf("%s, but the file ends", need[i]))
    }
    rows$values[[i]]
  }
  where <- row(1)
  expect_count_of(where, 3, file, rows$line[1], need[1])
  sectors <- row(2)
  expect_count_of(sectors, 3, file, rows$line[2], need[2])
  n <- sectors[1]
  if (n != round(n) || n < 1 || n > 360) {
    tab_error(file, rows$line[2], sprintf("a whole number of sectors from 1 to 360, not %s", format(n)))
  }
  if (!(sectors[2] > 0)) tab_error(file, rows$line[2], "a positive speed factor")
  frequencies <- row(3)
  expect_count_of(frequencies, n, file, rows$line[3], sprintf("%d sector frequencies", n))
  if (any(frequencies < 0)) tab_error(file, rows$line[3], "frequencies that are not negative")
  row(4)
  bins <- rows$values[-(1:3)]
  lines_of_bins <- rows$line[-(1:3)]
  for (j in seq_along(bins)) {
    expect_count_of(bins[[j]], n + 1, file, lines_of_bins[j],
                    sprintf("a speed bin: its upper speed and %d sector frequencies", n))
  }
  table <- matrix(unlist(bins), ncol = n + 1, byrow = TRUE)
  upper <- table[, 1]
  if (upper[1] <= 0) tab_error(file, lines_of_bins[1], "an upper bin speed above 0")
  rising <- which(diff(upper) <= 0)
  if (length(rising) > 0) {
    tab_error(file, lines_of_bins[rising[1] + 1],
              sprintf("an upper bin speed above the previous one (%s), not %s",
                      format(upper[rising[1]]), format(upper[rising[1] + 1])))
  }
  negative <- which(apply(table[, -1, drop = FALSE] < 0, 1, any))
  if (length(negative) > 0) tab_error(file, lines_of_bins[negative[1]], "frequencies that are not negative")
  new_wind_histogram(header = header, latitude = where[1], longitude = where[2], height = where[3],
                     n_sectors = as.integer(n), speed_factor = sectors[2],
                     direction_offset = sectors[3], sector_values = frequencies, upper = upper,
                     bin_values = table[, -1, drop = FALSE])
}

#' @rdname read_tab
#' @param x A `"wind_histogram"`, or a `"wind_climate"` (its histogram is
#'   written).
#' @param header,latitude,longitude,height The header line, the site's
#'   position (degrees) and the measurement height (m) to write in place of
#'   those `x` holds (a climate of a series holds none, and the format
#'   needs them).
#' @param frequencies `"percent"` (the default) to write the sector
#'   frequencies in per cent and the bins in per mille of their sector, or
#'   `"as_is"` to write the numbers `x` holds; see "Frequencies written".
#' @param overwrite If `TRUE`, replace an existing file.
#' @export
write_tab <- function(x, file, header = NULL, latitude = NULL, longitude = NULL, height = NULL,
                      frequencies = c("percent", "as_is"), overwrite = FALSE) {
  if (inherits(x, "wind_climate")) x <- attr(x, "histogram")
  if (!inherits(x, "wind_histogram")) {
    stop_arg("x", "must be a wind histogram or a wind climate",
             hint = "Make one with wind_histogram() or wind_climate().")
  }
  frequencies <- match_choice(frequencies, c("percent", "as_is"), "frequencies")
  check_text_output(file, overwrite)
  if (frequencies == "percent") x <- histogram_per_cent(x)
  given <- list(latitude = latitude, longitude = longitude, height = height)
  for (field in names(given)) {
    if (!is.null(given[[field]])) {
      check_scalar(given[[field]], field)
      x[[field]] <- given[[field]]
    }
    if (length(x[[field]]) != 1 || !is.finite(x[[field]])) {
      stop_arg(field, sprintf("is needed: `x` has no %s, and the .tab format needs one", field),
               hint = sprintf("Give `%s` here, or to wind_histogram().", field))
    }
  }
  if (!is.null(header)) {
    if (!is.character(header) || length(header) != 1 || is.na(header)) {
      stop_arg("header", "must be a single line of text")
    }
    x$header <- header
  }
  if (grepl("[\r\n]", x$header)) stop_arg("header", "has several lines; it must be one line")
  values <- rbind(cbind(x$upper, x$bin_values))
  cells <- matrix(exact_text(values), nrow(values))
  width <- max(nchar(cells), nchar(exact_text(x$sector_values)))
  pad <- function(s) formatC(s, width = width)
  lines <- c(x$header,
             paste(exact_text(c(x$latitude, x$longitude, x$height)), collapse = " "),
             paste(c(format(x$n_sectors), exact_text(c(x$speed_factor, x$direction_offset))),
                   collapse = " "),
             paste(c(strrep(" ", width), pad(exact_text(x$sector_values))), collapse = " "),
             apply(matrix(pad(cells), nrow(cells)), 1, paste, collapse = " "))
  writeLines(lines, file)
  invisible(file)
}

# The histogram with its sector frequencies in per cent of the time and
# its bins in per mille of their sector; numbers already so (to rounding)
# are kept, so that converting twice changes nothing.
histogram_per_cent <- function(h) {
  h$sector_values <- scaled_to(h$sector_values, 100)
  for (s in seq_len(ncol(h$bin_values))) h$bin_values[, s] <- scaled_to(h$bin_values[, s], 1000)
  h
}

# `values` scaled to sum to `total`; all 0 stay 0, and values summing to
# `total` within 1e-9 relative stay as they are.
scaled_to <- function(values, total) {
  sum <- sum(values)
  if (!(sum > 0) || abs(sum - total) <= 1e-9 * total) return(values)
  total * values / sum
}

# Numbers as text that reads back as the same doubles, without exponents.
exact_text <- function(x) {
  out <- formatC(x, digits = 15, format = "fg")
  inexact <- as.numeric(out) != x
  out[inexact] <- formatC(x[inexact], digits = 17, format = "fg")
  trimws(out)
}

read_text_lines <- function(file) {
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop_arg("file", "must be a single file name")
  }
  if (!file.exists(file)) stop_arg("file", sprintf("\"%s\" does not exist", file))
  readLines(file, warn = FALSE)
}

# The lines from `from` on that hold numbers, as numeric vectors with their
# line numbers: blank lines and comments skipped, numbers split at blanks
# and commas.
numeric_rows <- function(lines, file, from) {
  values <- list()
  at <- integer(0)
  for (i in seq_along(lines)[-seq_len(from - 1)]) {
    text <- trimws(sub("#.*$", "", lines[i]))
    if (!nzchar(text)) next
    fields <- strsplit(text, "[[:space:],;]+")[[1]]
    numbers <- suppressWarnings(as.numeric(fields))
    if (anyNA(numbers) || any(!is.finite(numbers))) {
      bad <- fields[is.na(numbers) | !is.finite(numbers)][1]
      tab_error(file, i, sprintf("numbers, not \"%s\"", bad))
    }
    values[[length(values) + 1]] <- numbers
    at <- c(at, i)
  }
  list(values = values, line = at)
}

expect_count_of <- function(values, n, file, line, what) {
  if (length(values) != n) {
    tab_error(file, line, sprintf("%s (%d number%s), found %d", what, n, if (n == 1) "" else "s",
                                  length(values)))
  }
}

tab_error <- function(file, line, expected, topic = "read_tab") {
  stop_arg("file", sprintf("is not a readable file: line %d of \"%s\" should hold %s", line,
                           basename(file), expected),
           hint = sprintf("Check the file against the format described in ?%s.", topic),
           class = "pelmarok_error_file")
}

check_text_output <- function(file, overwrite) {
  if (!is.character(file) || length(file) != 1 || is.na(file) || !nzchar(file)) {
    stop_arg("file", "must be a single file name")
  }
  if (!is.logical(overwrite) || length(overwrite) != 1 || is.na(overwrite)) {
    stop_arg("overwrite", "must be TRUE or FALSE")
  }
  if (file.exists(file) && !overwrite) {
    stop_arg("file", sprintf("\"%s\" exists already", file),
             hint = "Give overwrite = TRUE to replace it, or another name.")
  }
  if (!dir.exists(dirname(file))) {
    stop_arg("file", sprintf("is in a folder that does not exist (\"%s\")", dirname(file)))
  }
  invisible(file)
}
