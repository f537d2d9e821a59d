# The multigrid behind fill_gaps(): a hierarchy of grids for the equations
# of the missing cells (each the mean of its neighbours inside the map),
# red-black Gauss-Seidel sweeps, cell-centred linear transfers and an exact
# solve on the coarsest grid.
#
# Everything here is whole-vector R, so the cost is the number of passes
# over the cells and what each pass costs. A grid holds only its missing
# ("free") cells, split by colour (red: row + column even), because a red
# cell's neighbours are all black and the reverse. The couplings between
# the colours are one sparse matrix per grid (the Matrix package), and the
# transfers between grids one more: a product with a sparse matrix is one
# compiled pass that sums a cell's neighbours as it reads them, where the
# same sum from whole-vector gathers takes one pass per neighbour and one
# per addition, each writing a vector the size of the colour (about twice
# the time, and most of the memory traffic). Known and off-map neighbours
# simply have no entry.

#' @importClassesFrom Matrix dgCMatrix
NULL

# The grids from `free` (a logical matrix of the missing cells) down to one
# small enough to factor. A coarse cell is a 2 x 2 block (or 2 x 1 when one
# dimension is halved) and is free only when its whole block is, so every
# known cell keeps a known coarse cell. A dimension is halved while its
# couplings are at least as strong as the other's (or the other is one
# cell wide), which keeps long thin maps coarsening along their length;
# halving one dimension alone halves the couplings along it and doubles
# those across. `rim` carries, for a coarse grid, where the known cells
# beyond its free cells really lie (coarse_rim()).
fill_levels <- function(free, weights = c(1, 1), rim = NULL, coarsest = 600L) {
  finest <- is.null(rim)
  level <- fill_level(free, weights, rim)
  if (level$n_cells <= coarsest || all(dim(free) == 1L)) {
    level$solve <- coarse_solver(level)
    level$reach <- NULL
    if (!finest) level$red_at <- level$black_at <- NULL
    return(list(level))
  }
  shape <- dim(free)
  halve <- shape > 1L & (weights >= rev(weights) | rev(shape) == 1L)
  coarse <- free
  if (halve[1]) coarse <- block_all(coarse, 1L)
  if (halve[2]) coarse <- block_all(coarse, 2L)
  coarse_weights <- weights
  if (xor(halve[1], halve[2])) coarse_weights <- weights * c(0.5, 2)[2L - halve]
  rim <- coarse_rim(level, free, coarse, halve, coarse_weights)
  level$reach <- NULL
  rest <- fill_levels(coarse, coarse_weights, rim, coarsest)
  level$transfer <- fill_transfer(level, rest[[1]], halve)
  # Places on the padded grid are kept only on the finest grid (for the
  # known cells' pull); elsewhere they were needed for the transfers alone.
  if (!finest) level$red_at <- level$black_at <- NULL
  c(list(level), rest)
}

# Pairs of rows (d = 1) or columns (d = 2) that are both free; an odd last
# one stands alone.
block_all <- function(free, d) {
  n <- dim(free)[d]
  odd <- seq(1L, n, by = 2L)
  even <- pmin(odd + 1L, n)
  if (d == 1L) free[odd, , drop = FALSE] & free[even, , drop = FALSE]
  else free[, odd, drop = FALSE] & free[, even, drop = FALSE]
}

# The rows and columns of grid indices `cells` on a grid of `n_rows` rows.
cell_row_column <- function(cells, n_rows) {
  column <- (cells - 1L) %/% n_rows
  list(row = cells - column * n_rows, column = column + 1L)
}

# One grid: its free cells by colour (grid indices `red`, `black`), each
# colour's neighbour places (four per cell, below, above, left, right),
# diagonals and their inverses. `rim` (for coarse grids) adds to the
# diagonal what the known cells beyond the free ones pull with.
fill_level <- function(free, weights, rim = NULL) {
  n_rows <- nrow(free)
  n_cols <- ncol(free)
  cells <- which(free)
  at <- cell_row_column(cells, n_rows)
  row <- at$row
  column <- at$column
  rm(at)
  is_red <- (row + column) %% 2L == 0L
  red <- cells[is_red]
  black <- cells[!is_red]
  n_red <- length(red)
  n_black <- length(black)
  # Places on a grid padded by one cell all round, so that a neighbour is a
  # fixed offset away: a free black cell holds its place among the black
  # ones, any other cell 0 (no coupling).
  stride <- n_rows + 2L
  red_at <- red + 2L * (column[is_red] - 1L) + stride + 1L
  black_at <- black + 2L * (column[!is_red] - 1L) + stride + 1L
  place <- integer(stride * (n_cols + 2L))
  place[black_at] <- seq_len(n_black)
  coupling <- colour_coupling(place, red_at, stride, n_black, weights)
  rm(place)
  # Couplings to the neighbours inside the map (none across its edges,
  # which the surface meets at a right angle), plus the rim's.
  diagonal <- rep.int(2 * weights[1] + 2 * weights[2], length(cells))
  for (edge in list(list(row == 1L, 1L), list(row == n_rows, 1L),
                    list(column == 1L, 2L), list(column == n_cols, 2L))) {
    on_edge <- which(edge[[1]])
    diagonal[on_edge] <- diagonal[on_edge] - weights[edge[[2]]]
  }
  if (!is.null(rim)) diagonal <- diagonal + rim$extra
  red_diagonal <- diagonal[is_red]
  black_diagonal <- diagonal[!is_red]
  list(shape = c(n_rows, n_cols), weights = weights, n_cells = length(cells),
       n_red = n_red, n_black = n_black, red = red, black = black,
       red_rank = which(is_red), black_rank = which(!is_red),
       red_at = red_at, black_at = black_at, coupling = coupling,
       red_diagonal = red_diagonal, black_diagonal = black_diagonal,
       red_inverse = 1 / red_diagonal, black_inverse = 1 / black_diagonal,
       reach = rim$reach)
}

# The couplings between the colours: a sparse matrix with a row per black
# cell and a column per red one, the red cell's black neighbours inside
# the map at `weights` (across rows, across columns). Built slot by slot:
# a red cell's neighbours to the left, below, above and to the right lie in
# that order in the grid, and so among the black cells, which makes the
# structure valid as it stands.
colour_coupling <- function(place, red_at, stride, n_black, weights) {
  neighbours <- rbind(place[red_at - stride], place[red_at - 1L], place[red_at + 1L],
                      place[red_at + stride], deparse.level = 0L)
  sparse_columns(neighbours, weights[c(2L, 1L, 1L, 2L)], n_black)
}

# A sparse matrix of `n_rows` rows from a matrix of row numbers (one column
# per matrix column, increasing down each, 0 for no entry) and the
# weights of its rows of entries (a vector, one per row of `rows`, or a
# matrix like `rows`).
sparse_columns <- function(rows, weights, n_rows) {
  kept <- rows > 0L
  m <- methods::new("dgCMatrix")
  m@Dim <- c(n_rows, ncol(rows))
  m@p <- c(0L, cumsum(as.integer(.colSums(kept, nrow(kept), ncol(kept)))))
  m@i <- rows[kept] - 1L
  m@x <- if (is.matrix(weights)) weights[kept] else rep_len(weights, length(rows))[kept]
  m
}

# The sums over each black cell's red neighbours of `x_red`, and over each
# red cell's black neighbours of `x_black`, as plain vectors.
to_black <- function(level, x_red) (level$coupling %*% x_red)@x
to_red <- function(level, x_black) Matrix::crossprod(level$coupling, x_black)@x

# The conductance from each coarse free cell to the known cells beyond it.
# A coarse known cell's centre lies up to a coarse cell beyond the fine
# known cells it stands for; a coarse operator that put the rim there would
# correct smooth errors by too little everywhere (they vanish at the true
# rim, not at the coarse centre), and the V-cycle's convergence would fall
# off from level to level. So each coarse cell next to a known one is
# coupled to the rim as the fine lanes behind its face are: each lane a
# chain of fine couplings from the coarse centre to the first known fine
# cell (as far as the fine grid's own rim says that one is, or two fine
# cells where it goes on). Returns the diagonal's extra over the plain
# coupling, per coarse free cell (in grid order), and the rim's distance in
# coarse cells per direction, for the next grid down (Inf: no conductance;
# 0: no rim that way).
coarse_rim <- function(fine, free, coarse, halve, coarse_weights) {
  fine_shape <- dim(free)
  coarse_shape <- dim(coarse)
  cells <- which(coarse)
  coarse_col <- (cells - 1L) %/% coarse_shape[1]
  coarse_row <- cells - coarse_col * coarse_shape[1]
  coarse_col <- coarse_col + 1L
  fine_order <- NULL
  if (!is.null(fine$reach)) {
    fine_order <- integer(length(free))
    fine_order[which(free)] <- seq_len(fine$n_cells)
  }
  fine_free <- function(r, k) {
    inside <- r >= 1L & r <= fine_shape[1] & k >= 1L & k <= fine_shape[2]
    state <- rep(NA, length(r))
    state[inside] <- free[r[inside] + (k[inside] - 1L) * fine_shape[1]]
    state
  }
  fine_reach <- function(direction, r, k) {
    if (is.null(fine_order)) return(rep.int(1, length(r)))
    fine$reach[cbind(direction, fine_order[r + (k - 1L) * fine_shape[1]])]
  }
  extra <- numeric(length(cells))
  reach <- matrix(0, 4L, length(cells))
  for (direction in 1:4) {
    d <- (direction + 1L) %/% 2L
    step <- if (direction %% 2L == 1L) -1L else 1L
    along <- if (d == 1L) coarse_row else coarse_col
    across <- if (d == 1L) coarse_col else coarse_row
    beyond <- along + step
    inside <- beyond >= 1L & beyond <= coarse_shape[d]
    neighbour <- rep(TRUE, length(cells))
    neighbour[inside] <- if (d == 1L) {
      coarse[beyond[inside] + (across[inside] - 1L) * coarse_shape[1]]
    } else {
      coarse[across[inside] + (beyond[inside] - 1L) * coarse_shape[1]]
    }
    on_rim <- which(!neighbour)
    if (length(on_rim) == 0L) next
    along <- along[on_rim]
    across <- across[on_rim]
    # The fine cell of the block on the rim's side, and the coarse centre's
    # distance from it (half a fine cell when the block is two deep).
    if (halve[d]) {
      two_deep <- 2L * along <= fine_shape[d]
      child <- if (step < 0L) 2L * along - 1L else 2L * along - !two_deep
      offset <- 0.5 * two_deep
    } else {
      child <- along
      offset <- 0
    }
    lanes <- if (halve[3L - d]) list(2L * across - 1L, 2L * across) else list(across)
    conductance <- numeric(length(on_rim))
    for (lane in lanes) {
      at <- function(a) if (d == 1L) list(a, lane) else list(lane, a)
      first <- do.call(fine_free, at(child + step))
      second <- do.call(fine_free, at(child + 2L * step))
      distance <- rep.int(Inf, length(on_rim))
      known_first <- which(first %in% FALSE)
      spot <- at(child)
      distance[known_first] <- fine_reach(direction, spot[[1]][known_first], spot[[2]][known_first])
      known_second <- which(first %in% TRUE & second %in% FALSE)
      spot <- at(child + step)
      distance[known_second] <- 1 + fine_reach(direction, spot[[1]][known_second],
                                               spot[[2]][known_second])
      distance[first %in% TRUE & second %in% TRUE] <- 2
      # a lane that leaves the map (or the block's second lane, beyond an
      # odd edge) has no known cell to couple to
      conductance <- conductance + fine$weights[d] / (offset + distance)
    }
    extra[on_rim] <- extra[on_rim] + conductance - coarse_weights[d]
    reach[direction, on_rim] <- coarse_weights[d] / conductance
  }
  list(extra = extra, reach = reach)
}

# Transfers between a grid and the next coarser one. Prolongation is linear
# interpolation between coarse cell centres (fine cell i at coarse position
# i / 2 + 1 / 4 along a halved dimension), constant beyond the outermost
# centres, onto the fine red cells: the black cells are recomputed from
# their red neighbours before anything reads them. That is weights (3, 1) /
# 4 along each halved dimension on the cell's own coarse cell and the next
# one (all on the own cell where the interpolation is constant: a map edge,
# a dimension not halved), so (9, 3, 3, 1) / 16 in the plane. Restriction
# is its transpose, from the fine red cells (after a pre-smoothing that ends
# on black, only red cells have a residual). Both are products with one
# sparse matrix: a row per coarse free cell (in grid order), a column per
# fine red cell.
fill_transfer <- function(fine, coarse, halve) {
  fine_shape <- fine$shape
  coarse_shape <- coarse$shape
  # Per fine index along one dimension: the lower and upper coarse index it
  # reads and their weights (the upper at weight 0 where it reads one).
  lower_upper <- function(n, n_coarse, halved) {
    i <- seq_len(n)
    if (!halved) return(list(index = list(i, i), weight = list(rep.int(1, n), numeric(n))))
    near <- (i + 1L) %/% 2L
    far <- pmin(pmax(near + ifelse(i %% 2L == 1L, -1L, 1L), 1L), n_coarse)
    one <- far == near
    list(index = list(pmin(near, far), pmax(near, far)),
         weight = list(ifelse(one, 1, ifelse(far < near, 0.25, 0.75)),
                       ifelse(one, 0, ifelse(far < near, 0.75, 0.25))))
  }
  at <- cell_row_column(fine$red, fine_shape[1])
  rows <- lower_upper(fine_shape[1], coarse_shape[1], halve[1])
  cols <- lower_upper(fine_shape[2], coarse_shape[2], halve[2])
  rank <- integer(prod(coarse_shape))
  rank[coarse$red] <- coarse$red_rank
  rank[coarse$black] <- coarse$black_rank
  # In grid order for each fine red cell: lower column (lower row, upper
  # row), then upper column.
  entries <- matrix(0L, 4L, length(fine$red))
  weights <- matrix(0, 4L, length(fine$red))
  k <- 0L
  for (b in 1:2) {
    col_index <- cols$index[[b]][at$column]
    col_weight <- cols$weight[[b]][at$column]
    for (a in 1:2) {
      k <- k + 1L
      entries[k, ] <- rank[rows$index[[a]][at$row] + (col_index - 1L) * coarse_shape[1]]
      weights[k, ] <- rows$weight[[a]][at$row] * col_weight
    }
  }
  entries[weights == 0] <- 0L
  list(matrix = sparse_columns(entries, weights, coarse$n_cells))
}

# The coarsest grid is solved exactly, by a Cholesky factor of its matrix.
coarse_solver <- function(level) {
  n_red <- level$n_red
  n_black <- level$n_black
  m <- n_red + n_black
  if (m == 0L) return(function(b_red, b_black) list(red = b_red, black = b_black))
  a <- diag(c(level$red_diagonal, level$black_diagonal), m, m)
  if (n_red > 0L && n_black > 0L) {
    couplings <- as.matrix(level$coupling)
    a[seq_len(n_red), n_red + seq_len(n_black)] <- -t(couplings)
    a[n_red + seq_len(n_black), seq_len(n_red)] <- -couplings
  }
  factor <- chol(a)
  function(b_red, b_black) {
    x <- backsolve(factor, backsolve(factor, c(b_red, b_black), transpose = TRUE))
    list(red = x[seq_len(n_red)], black = x[n_red + seq_len(n_black)])
  }
}

# One V-cycle from zero on grid `l` for the right-hand sides of each colour:
# an approximate solve, symmetric in its right-hand side (the sweeps after
# the coarse correction mirror those before it), as conjugate gradients
# need. `sweeps` red-black sweeps on each side of the coarse correction.
v_cycle <- function(levels, l, b_red, b_black, sweeps = 2L) {
  level <- levels[[l]]
  if (!is.null(level$solve)) return(level$solve(b_red, b_black))
  # The first red half sweep reads black values of zero.
  x_red <- b_red * level$red_inverse
  x_black <- (b_black + to_black(level, x_red)) * level$black_inverse
  for (sweep in seq_len(sweeps - 1L)) {
    x_red <- (b_red + to_red(level, x_black)) * level$red_inverse
    x_black <- (b_black + to_black(level, x_red)) * level$black_inverse
  }
  # After a black half sweep only the red cells have a residual.
  residual <- b_red + to_red(level, x_black) - level$red_diagonal * x_red
  transfer <- level$transfer$matrix
  coarse <- levels[[l + 1L]]
  restricted <- (transfer %*% residual)@x
  correction <- v_cycle(levels, l + 1L, restricted[coarse$red_rank],
                        restricted[coarse$black_rank], sweeps)
  restricted[coarse$red_rank] <- correction$red
  restricted[coarse$black_rank] <- correction$black
  x_red <- x_red + Matrix::crossprod(transfer, restricted)@x
  for (sweep in seq_len(sweeps)) {
    x_black <- (b_black + to_black(level, x_red)) * level$black_inverse
    x_red <- (b_red + to_red(level, x_black)) * level$red_inverse
  }
  list(red = x_red, black = x_black)
}

# The operator of the missing cells' equations on values of both colours
# (the known cells at zero).
apply_fill_operator <- function(level, x) {
  list(red = level$red_diagonal * x$red - to_red(level, x$black),
       black = level$black_diagonal * x$black - to_black(level, x$red))
}
