# The parts of fill_gaps() that do not iterate: splitting the missing cells
# into separate gaps, and solving small gaps exactly by a sparse Cholesky
# factor (the Matrix package's CHOLMOD). Matrix is loaded only when a gap
# is solved this way: loaded with the package it would hold about 150 MB
# of every process, a flow solve's worker included.

# The connected gaps of `free` (a logical matrix; cells sharing an edge are
# connected). Returns the free cells (grid indices, in order), cut into
# runs down the columns (`run_length`: the cells of each run, in order),
# and each run's gap label (`run_label`: the gap's first run; labels are
# not consecutive). Labels are kept per run, not per cell: most uses need
# no more, and the runs are far fewer than the cells in a wide gap. The
# work is vectorised over runs of free cells down the columns: a run meets
# the runs beside it in the next column, found by binary search among the
# runs' first cells (so no per-cell pass beyond finding the runs), and
# those links are merged by hooking each gap onto the smallest label it
# touches and following labels to their roots, a few rounds whatever the
# shapes.
gap_labels <- function(free) {
  n_rows <- nrow(free)
  cells <- which(free)
  if (length(cells) == 0L) return(list(cells = cells, run_length = integer(), run_label = integer()))
  n <- length(cells)
  start <- c(TRUE, cells[-1L] - cells[-n] != 1L)
  # and a run starts with each column's first free cell
  per_column <- colSums(free)
  per_column <- per_column[per_column > 0]
  start[cumsum(per_column) - per_column + 1] <- TRUE
  starts <- which(start)
  first <- cells[starts]
  last <- cells[c(starts[-1L] - 1L, n)]
  run_length <- diff(c(starts, n + 1L))
  rm(starts, start)
  # The runs beside run k in the next column are those holding any of the
  # cells first[k] + n_rows to last[k] + n_rows: from the last run that
  # starts at or before the first of them (if it reaches it) to the last
  # run that starts at or before the last of them.
  low <- findInterval(first + n_rows, first)
  reaches <- low > 0L
  reaches[reaches] <- last[low[reaches]] >= first[reaches] + n_rows
  low <- low + !reaches
  high <- findInterval(last + n_rows, first)
  count <- pmax(high - low + 1L, 0L)
  rm(reaches, high)
  from <- rep.int(seq_along(first), count)
  to <- sequence(count, from = low)
  rm(low, count)
  root <- seq_along(first)
  repeat {
    a <- root[from]
    b <- root[to]
    apart <- which(a != b)
    if (length(apart) == 0L) break
    a <- a[apart]
    b <- b[apart]
    # Of several hooks onto one root one wins; the others wait a round.
    root[pmax(a, b)] <- pmin(a, b)
    repeat {
      up <- root[root]
      if (identical(up, root)) break
      root <- up
    }
    from <- from[apart]
    to <- to[apart]
  }
  list(cells = cells, run_length = run_length, run_label = root)
}

# Solves the fill's equations on the free cells `cells` of the grid `z`
# (known cells hold their values, free ones NA) exactly, as a sparse
# symmetric system in the cells' own order. Meant for small gaps: the
# factor of a gap fills in about as many entries per cell as the gap spans
# rows, so it stays small and its cost follows the number of cells. The
# solve is refined once on its residual; that correction is also the
# estimate of the error left, returned as attribute "remaining" (largest
# over the cells, in the units of `z`).
direct_fill <- function(z, cells, middle = 0, half_range = 1) {
  n_rows <- nrow(z)
  n_cols <- ncol(z)
  n <- length(cells)
  at <- cell_row_column(cells, n_rows)
  row <- at$row
  column <- at$column
  rm(at)
  index <- integer(length(z))
  index[cells] <- seq_len(n)
  # The upper triangle by columns: in each, the cell to the left, the one
  # above (0 where that one is not free or off the map) and the cell
  # itself, in increasing order.
  left <- up <- integer(n)
  inner <- which(column > 1L)
  left[inner] <- index[cells[inner] - n_rows]
  inner <- which(row > 1L)
  up[inner] <- index[cells[inner] - 1L]
  rm(index, inner)
  diagonal <- 4 - (row == 1L) - (row == n_rows) - (column == 1L) - (column == n_cols)
  rhs <- known_pull(z, middle, half_range)(cells + 2L * column + n_rows + 1L)
  # A gap of one cell is the mean of its known neighbours (half the gaps of
  # a scattered pattern); the factor takes the others, renumbered.
  x <- rhs / diagonal
  linked <- which(left > 0L | up > 0L | tabulate(left, n) > 0L | tabulate(up, n) > 0L)
  if (length(linked) == 0L) return(structure(x, remaining = 0))
  m <- length(linked)
  renumber <- c(0L, integer(n))           # 0 stays 0
  renumber[linked + 1L] <- seq_len(m)
  left <- renumber[left[linked] + 1L]
  up <- renumber[up[linked] + 1L]
  entries <- rbind(left, up, seq_len(m), deparse.level = 0L)
  values <- rbind(-(left > 0L), -(up > 0L), diagonal[linked], deparse.level = 0L)
  kept <- entries > 0L
  # Built slot by slot: the structure is valid by construction, and a
  # validity check would cost as much as the factor's analysis.
  a <- methods::new(methods::getClass("dsCMatrix", where = asNamespace("Matrix")))
  a@Dim <- c(m, m)
  a@uplo <- "U"
  a@p <- c(0L, cumsum(as.integer(.colSums(kept, 3L, m))))
  a@i <- entries[kept] - 1L
  a@x <- values[kept]
  rm(entries, values, kept, left, up, renumber)
  factor <- Matrix::Cholesky(a, perm = FALSE, super = FALSE, LDL = FALSE)
  solve_with <- function(b) as.vector(Matrix::solve(factor, b, system = "A"))
  b <- rhs[linked]
  y <- solve_with(b)
  correction <- solve_with(b - as.vector(a %*% y))
  x[linked] <- y + correction
  structure(x, remaining = max(abs(correction)))
}
