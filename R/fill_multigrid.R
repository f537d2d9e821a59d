# The multigrid behind fill_gaps(): a hierarchy of grids for the equations
# of the missing cells (each the mean of its neighbours inside the map),
# red-black Gauss-Seidel sweeps, cell-centred linear transfers and an exact
# solve on the coarsest grid.
#
# Everything here is whole-vector R, so the cost is the number of passes
# over the cells. The layout is chosen to keep those passes few and short:
# a grid holds only its missing ("free") cells, split by colour (red: row +
# column even), because a red cell's neighbours are all black and the
# reverse. Each colour's values are a vector with one zero appended, and
# each free cell stores the places of its neighbours in the other colour's
# vector (known and off-map neighbours point at the zero), one vector per
# side, so a half sweep is four gathers and their sum, with no grid-sized
# vector and no assignment into one. (Four gathers of one value per cell
# take about a third of the time of one gather of four values per cell
# followed by a column sum.) Every per-cell vector
# of a colour (values, right-hand sides, inverse diagonals, neighbour
# places) carries that extra zero cell at its end, so results keep their
# zero without copying.

# The grids from `free` (a logical matrix of the missing cells) down to one
# small enough to factor. A coarse cell is a 2 x 2 block (or 2 x 1 when one
# dimension is halved) and is free only when its whole block is, so every
# known cell keeps a known coarse cell. A dimension is halved while its
# couplings are at least as strong as the other's (or the other is one
# cell wide), which keeps long thin maps coarsening along their length;
# halving one dimension alone halves the couplings along it and doubles
# those across. `rim` carries, for a coarse grid, where the known cells
# beyond its free cells really lie (coarse_rim()).
fill_levels <- function(free, weights = c(1, 1), rim = NULL, coarsest = 600L,
                        cells = which(free)) {
  level <- fill_level(free, weights, rim, cells)
  rm(cells)
  if (level$n_cells <= coarsest || all(dim(free) == 1L)) {
    level$solve <- coarse_solver(level)
    level$reach <- NULL
    level$red_at <- level$black_at <- NULL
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
  # Which free cells are red is kept on the finest grid alone (to put the
  # values back in grid order).
  rest[[1]]$is_red <- NULL
  level$transfer <- fill_transfer(level, rest[[1]], halve)
  # Places on the padded grid were needed for the transfers alone.
  level$red_at <- level$black_at <- NULL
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

# The same for all the cells of a logical matrix `free` in order
# (`cells`, which(free)): its column counts give the columns directly,
# without a division per cell.
free_row_column <- function(free, cells) {
  per_column <- colSums(free)
  columns <- seq_len(ncol(free))
  list(row = cells - rep.int((columns - 1L) * nrow(free), per_column),
       column = rep.int(columns, per_column))
}

# One grid: its free cells by colour (grid indices `red`, `black`), each
# colour's neighbour places (four per cell, below, above, left, right),
# diagonals and their inverses. `rim` (for coarse grids) adds to the
# diagonal what the known cells beyond the free ones pull with.
fill_level <- function(free, weights, rim = NULL, cells = which(free)) {
  n_rows <- nrow(free)
  n_cols <- ncol(free)
  at <- free_row_column(free, cells)
  row <- at$row
  column <- at$column
  rm(at)
  is_red <- bitwAnd(row + column, 1L) == 0L
  is_black <- !is_red
  red <- cells[is_red]
  black <- cells[is_black]
  n_red <- length(red)
  n_black <- length(black)
  # Places on a grid padded by one cell all round, so that a neighbour is a
  # fixed offset away: a free cell holds its place within its colour, any
  # other cell the zero of the colour that reads it (red cells read black
  # ones, so a black-parity cell holds black's zero).
  stride <- n_rows + 2L
  odd_column <- rep_len(c(n_red + 1L, n_black + 1L), stride)
  even_column <- rep_len(c(n_black + 1L, n_red + 1L), stride)
  # Beyond the padded grid, a block of each colour's zero around a spare
  # place, so that each colour's list of places can end in one whose
  # neighbours are all that zero (the zero appended to every vector).
  padded <- stride * (n_cols + 2L)
  block <- 2L * stride + 1L
  place <- rep_len(c(odd_column, even_column), padded + 2L * block)
  place[padded + seq_len(block)] <- n_black + 1L
  place[padded + block + seq_len(block)] <- n_red + 1L
  at <- cells + 2L * column + (stride - 1L)
  rm(row, column, cells)
  red_at <- at[is_red]
  black_at <- at[is_black]
  rm(at)
  place[red_at] <- seq_len(n_red)
  place[black_at] <- seq_len(n_black)
  neighbours <- function(at, spare) {
    at <- c(at, spare)
    list(place[at - 1L], place[at + 1L], place[at - stride], place[at + stride])
  }
  red_neighbours <- neighbours(red_at, padded + stride + 1L)
  black_neighbours <- neighbours(black_at, padded + block + stride + 1L)
  # Couplings to the neighbours inside the map: none across its edges,
  # which the surface meets at a right angle. Only the few cells on the
  # edges differ from the rest.
  base <- 2 * weights[1] + 2 * weights[2]
  red_diagonal <- rep.int(base, n_red + 1L)
  black_diagonal <- rep.int(base, n_black + 1L)
  rows <- seq_len(n_rows)
  columns <- seq_len(n_cols)
  for (edge in list(list(1L, columns, 1L), list(n_rows, columns, 1L),
                    list(rows, 1L, 2L), list(rows, n_cols, 2L))) {
    r <- edge[[1]]
    k <- edge[[2]]
    on_edge <- free[r, k]
    r <- rep_len(r, length(on_edge))[on_edge]
    k <- rep_len(k, length(on_edge))[on_edge]
    red_edge <- (r + k) %% 2L == 0L
    at <- place[r + 1L + k * stride]
    red_diagonal[at[red_edge]] <- red_diagonal[at[red_edge]] - weights[edge[[3]]]
    black_diagonal[at[!red_edge]] <- black_diagonal[at[!red_edge]] - weights[edge[[3]]]
  }
  rm(place)
  # plus the rim's, on coarse grids
  if (!is.null(rim)) {
    red_diagonal[seq_len(n_red)] <- red_diagonal[seq_len(n_red)] + rim$extra[is_red]
    black_diagonal[seq_len(n_black)] <- black_diagonal[seq_len(n_black)] + rim$extra[is_black]
  }
  red_diagonal[n_red + 1L] <- 0
  black_diagonal[n_black + 1L] <- 0
  red_inverse <- 1 / red_diagonal
  red_inverse[n_red + 1L] <- 0
  black_inverse <- 1 / black_diagonal
  black_inverse[n_black + 1L] <- 0
  list(shape = c(n_rows, n_cols), weights = weights, n_cells = n_red + n_black,
       n_red = n_red, n_black = n_black, red = red, black = black, is_red = is_red,
       red_at = red_at, black_at = black_at,
       red_neighbours = red_neighbours, black_neighbours = black_neighbours,
       red_diagonal = red_diagonal, black_diagonal = black_diagonal,
       red_inverse = red_inverse, black_inverse = black_inverse,
       band = rim_band(red_neighbours, black_neighbours, red_inverse, black_inverse),
       reach = rim$reach)
}

# The free cells within `width` steps of a cell that is not free (a known
# cell or the map's edge), by colour, with their neighbour places and
# inverse diagonals, and those next to such a cell (`touch_red`,
# `touch_black`: the only ones the known cells pull on). The smooth error a coarse grid cannot correct well
# sits there (the coarse blocks do not follow the rim), and the band is
# thin, so a few extra sweeps over it cost little and make each cycle
# converge about as well as on a gap whose rim the blocks follow.
rim_band <- function(red_neighbours, black_neighbours, red_inverse, black_inverse,
                     width = 6L) {
  n_red <- length(red_inverse) - 1L
  n_black <- length(black_inverse) - 1L
  # The other colour's zero is the largest place there is, so a cell next
  # to one has it as its largest neighbour place.
  touching <- function(neighbours, zero, n) {
    outside <- which(do.call(pmax.int, neighbours) == zero)
    outside[outside <= n]
  }
  red <- touch_red <- touching(red_neighbours, n_black + 1L, n_red)
  black <- touch_black <- touching(black_neighbours, n_red + 1L, n_black)
  # Red cells' neighbours are black and the reverse, so the band grows by
  # a step in each colour from the other.
  beside <- function(neighbours, cells, n) {
    found <- unlist(lapply(neighbours, function(places) places[cells]), use.names = FALSE)
    found[found <= n]
  }
  for (step in seq_len(width - 1L)) {
    grown_black <- c(black, beside(red_neighbours, red, n_black))
    red <- sort(unique(c(red, beside(black_neighbours, black, n_red))))
    black <- sort(unique(grown_black))
  }
  # Before the coarse correction the band is swept from zero, so it can be
  # swept in short vectors of its own (with a trailing zero, which every
  # cell outside the band reads), and the first sweep of the whole grid
  # that follows reads anything but zero only on the red cells beside the
  # band's black ones.
  own_red <- c(red, n_red + 1L)
  own_black <- c(black, n_black + 1L)
  local_red <- rep.int(length(own_red), n_red + 1L)
  local_red[red] <- seq_along(red)
  local_black <- rep.int(length(own_black), n_black + 1L)
  local_black[black] <- seq_along(black)
  beside_red <- sort(unique(beside(black_neighbours, black, n_red)))
  list(red = red, black = black, touch_red = touch_red, touch_black = touch_black,
       red_neighbours = lapply(red_neighbours, function(places) places[red]),
       black_neighbours = lapply(black_neighbours, function(places) places[black]),
       red_inverse = red_inverse[red], black_inverse = black_inverse[black],
       own_red = own_red, own_black = own_black,
       own_red_neighbours = lapply(red_neighbours, function(places) local_black[places[own_red]]),
       own_black_neighbours = lapply(black_neighbours,
                                     function(places) local_red[places[own_black]]),
       own_red_inverse = red_inverse[own_red], own_black_inverse = black_inverse[own_black],
       beside_red = beside_red,
       beside_neighbours = lapply(red_neighbours,
                                  function(places) local_black[places[beside_red]]))
}

# The weighted sum of four neighbours per cell, read from `v` at `places`
# (below, above, left, right; `weights` across rows and across columns).
neighbour_sum <- function(v, places, weights) {
  weighted_gather(v, places, rep(weights, each = 2L))
}

# A weighted sum of the values of `v` at `places` (a list of place
# vectors, one per weight, the same weights for every cell): how the
# transfers move values between grids. Each gather is a fresh vector, and
# on large grids a fresh vector costs far more (its memory is new to the
# process) than the arithmetic on it; the products and sums here are
# written so that R computes them in the gather's own memory, leaving one
# allocation per place vector.
weighted_gather <- function(v, places, weights) {
  total <- if (weights[1] == 1) v[places[[1]]] else weights[1] * v[places[[1]]]
  for (k in seq_along(places)[-1L]) {
    total <- if (weights[k] == 1) total + v[places[[k]]] else total + weights[k] * v[places[[k]]]
  }
  total
}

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
  at <- free_row_column(coarse, cells)
  coarse_row <- at$row
  coarse_col <- at$column
  rm(at)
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
  # The coarse grid padded by one free cell all round (off the map there is
  # no rim), so that each direction's neighbour is one gather.
  stride <- coarse_shape[1] + 2L
  padded <- matrix(TRUE, stride, coarse_shape[2] + 2L)
  padded[seq_len(coarse_shape[1]) + 1L, seq_len(coarse_shape[2]) + 1L] <- coarse
  padded_at <- cells + 2L * coarse_col + stride - 1L
  rm(cells)
  extra <- numeric(length(padded_at))
  reach <- matrix(0, 4L, length(padded_at))
  for (direction in 1:4) {
    d <- (direction + 1L) %/% 2L
    step <- if (direction %% 2L == 1L) -1L else 1L
    on_rim <- which(!padded[padded_at + step * c(1L, stride)[d]])
    if (length(on_rim) == 0L) next
    along <- if (d == 1L) coarse_row[on_rim] else coarse_col[on_rim]
    across <- if (d == 1L) coarse_col[on_rim] else coarse_row[on_rim]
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
# their red neighbours before anything reads them. It is the same weights
# everywhere (9, 3, 3, 1) / 16 on the cell's own coarse cell, the next one
# along each dimension and the diagonal one, with an index that stays put
# where the interpolation is constant (a map edge, a dimension not
# halved). Restriction is its transpose, from the fine red cells (after a
# pre-smoothing that ends on black, only red cells have a residual): 16
# fine places per coarse cell with weights (1, 3, 3, 1) / 4 in each
# dimension.
fill_transfer <- function(fine, coarse, halve) {
  fine_shape <- fine$shape
  coarse_shape <- coarse$shape
  near_far <- function(n, n_coarse, halved) {
    i <- seq_len(n)
    if (!halved) return(list(near = i, far = i))
    near <- (i + 1L) %/% 2L
    far <- pmin(pmax(near + ifelse(i %% 2L == 1L, -1L, 1L), 1L), n_coarse)
    list(near = near, far = far)
  }
  # The fine indices feeding each coarse index, at weights 1/4, 3/4, 3/4,
  # 1/4 (0: none): the transpose of near_far() in one dimension.
  feeds <- function(n, n_coarse, halved) {
    coarse_index <- seq_len(n_coarse)
    if (!halved) return(cbind(coarse_index, coarse_index, 0L, 0L, deparse.level = 0L))
    left <- 2L * coarse_index - 1L
    right <- 2L * coarse_index
    cbind(ifelse(coarse_index > 1L, left - 1L, 1L), left, ifelse(right <= n, right, 0L),
          ifelse(right + 1L <= n, right + 1L, ifelse(right == n, n, 0L)), deparse.level = 0L)
  }
  rows <- near_far(fine_shape[1], coarse_shape[1], halve[1])
  cols <- near_far(fine_shape[2], coarse_shape[2], halve[2])
  # Coarse values are laid out red (with its zero), then black (with its
  # zero); a coarse known cell reads the last zero.
  coarse_zero <- coarse$n_cells + 2L
  # One place past the grid reads that zero too: the fine red cells are
  # followed by a spare one (row 1 of a column past the last) that lands
  # there, which gives each place vector its trailing zero without a copy.
  coarse_place <- rep.int(coarse_zero, prod(coarse_shape) + 1L)
  coarse_place[coarse$red] <- seq_len(coarse$n_red)
  coarse_place[coarse$black] <- coarse$n_red + 1L + seq_len(coarse$n_black)
  at <- cell_row_column(c(fine$red, prod(fine_shape) + 1L), fine_shape[1])
  # Column offsets per fine column, looked up per cell.
  near_col <- c((cols$near - 1L) * coarse_shape[1], prod(coarse_shape))[at$column]
  far_col <- c((cols$far - 1L) * coarse_shape[1], prod(coarse_shape))[at$column]
  near_row <- rows$near[at$row]
  far_row <- rows$far[at$row]
  rm(at)
  prolong <- list(coarse_place[near_row + near_col], coarse_place[far_row + near_col],
                  coarse_place[near_row + far_col], coarse_place[far_row + far_col])
  rm(near_row, far_row, near_col, far_col)
  # Fine red places on a grid padded by one cell, so that a missing feed
  # (index 0) or a fine cell that is not free and red reads red's zero.
  stride <- fine_shape[1] + 2L
  fine_place <- rep.int(fine$n_red + 1L, stride * (fine_shape[2] + 2L))
  fine_place[fine$red_at] <- seq_len(fine$n_red)
  # An extra coarse index with no feeds gives each list its trailing zero.
  row_feeds <- rbind(feeds(fine_shape[1], coarse_shape[1], halve[1]), 0L) + 1L
  col_feeds <- rbind(feeds(fine_shape[2], coarse_shape[2], halve[2]), 0L) * stride
  # The residual lives on red cells only, so a slot of the 16 whose places
  # all fall on black-parity cells reads nothing but red's zero (8 slots
  # where both dimensions are halved); such slots are left out.
  one_d <- c(1, 3, 3, 1) / 4
  weights <- as.vector(outer(one_d, one_d))
  fine_zero <- fine$n_red + 1L
  restrict <- function(cells) {
    k <- (cells - 1L) %/% coarse_shape[1]
    i <- c(cells - k * coarse_shape[1], coarse_shape[1] + 1L)
    k <- c(k + 1L, coarse_shape[2] + 1L)
    # Each dimension's four feeds are looked up once, not once per slot.
    row_at <- lapply(1:4, function(a) row_feeds[i, a])
    # Where both dimensions are halved, slot (a, b) reads fine cells whose
    # row + column has the parity of a + b, so a slot of odd a + b reads
    # red cells only where a feed is held at the grid's edge (the first
    # and last coarse rows and columns). Such a slot is tried on those
    # cells first, and skipped when it reads nothing there.
    edge <- NULL
    if (all(halve)) {
      ends <- findInterval(c(1L, coarse_shape[2] - 1L), k)
      edge <- c(seq_len(ends[1]), which(i == 1L | i == coarse_shape[1]),
                seq.int(ends[2] + 1L, length.out = length(k) - ends[2]))
    }
    slots <- vector("list", 16L)
    for (b in 1:4) {
      col_at <- col_feeds[k, b]
      for (a in 1:4) {
        if (!is.null(edge) && (a + b) %% 2L == 1L &&
            min(fine_place[row_at[[a]][edge] + col_at[edge]]) == fine_zero) next
        slots[[a + 4L * (b - 1L)]] <- fine_place[row_at[[a]] + col_at]
      }
    }
    # (red's zero is the largest place there is)
    read <- vapply(slots, function(places) length(places) > 0L && min(places) < fine_zero,
                   logical(1))
    read[1] <- read[1] || !any(read)       # a colour with no cells still gets its zero
    list(places = slots[read], weights = weights[read])
  }
  list(prolong = prolong, prolong_weights = c(9, 3, 3, 1) / 16,
       restrict_red = restrict(coarse$red), restrict_black = restrict(coarse$black))
}

# The coarsest grid is solved exactly, by a Cholesky factor of its matrix.
coarse_solver <- function(level) {
  n_red <- level$n_red
  n_black <- level$n_black
  m <- n_red + n_black
  if (m == 0L) return(function(b_red, b_black) list(red = b_red, black = b_black))
  a <- diag(c(level$red_diagonal[seq_len(n_red)], level$black_diagonal[seq_len(n_black)]), m, m)
  w <- rep(level$weights, each = 2L)
  red_neighbours <- do.call(rbind, level$red_neighbours)
  black_neighbours <- do.call(rbind, level$black_neighbours)
  for (side in 1:4) {
    other <- red_neighbours[side, seq_len(n_red)]
    coupled <- which(other <= n_black)
    a[cbind(coupled, n_red + other[coupled])] <- -w[side]
    other <- black_neighbours[side, seq_len(n_black)]
    coupled <- which(other <= n_red)
    a[cbind(n_red + coupled, other[coupled])] <- -w[side]
  }
  factor <- chol(a)
  function(b_red, b_black) {
    x <- backsolve(factor, backsolve(factor, c(b_red[seq_len(n_red)], b_black[seq_len(n_black)]),
                                     transpose = TRUE))
    list(red = c(x[seq_len(n_red)], 0), black = c(x[n_red + seq_len(n_black)], 0))
  }
}

# One V-cycle from zero on grid `l` for the right-hand sides of each colour:
# an approximate solve, symmetric in its right-hand side (the sweeps after
# the coarse correction mirror those before it), as conjugate gradients
# need. On each side of the coarse correction, `band_sweeps` red-black
# sweeps over the rim band (rim_band()) and `sweeps[l]` over the whole
# grid (the last element for all grids beyond). One sweep on the finest
# grid converges nearly as well per cycle as two once the band has its
# own, for a little over half the finest grid's work.
v_cycle <- function(levels, l, b_red, b_black, sweeps = c(1L, 2L), band_sweeps = 3L) {
  level <- levels[[l]]
  if (!is.null(level$solve)) return(level$solve(b_red, b_black))
  w <- level$weights
  band <- level$band
  # Sweeps over the rim band alone update those cells in place.
  band_red <- function() {
    (b_red[band$red] + neighbour_sum(x_black, band$red_neighbours, w)) * band$red_inverse
  }
  band_black <- function() {
    (b_black[band$black] + neighbour_sum(x_red, band$black_neighbours, w)) * band$black_inverse
  }
  own <- sweeps[min(l, length(sweeps))]
  # From zero: the band first (in its own vectors, see rim_band()), then
  # the whole grid.
  band_b_red <- b_red[band$own_red]
  band_b_black <- b_black[band$own_black]
  band_x_black <- 0 * band_b_black
  for (sweep in seq_len(band_sweeps)) {
    band_x_red <- (band_b_red + neighbour_sum(band_x_black, band$own_red_neighbours, w)) *
      band$own_red_inverse
    band_x_black <- (band_b_black + neighbour_sum(band_x_red, band$own_black_neighbours, w)) *
      band$own_black_inverse
  }
  x_red <- b_red * level$red_inverse
  near <- band$beside_red
  x_red[near] <- (b_red[near] + neighbour_sum(band_x_black, band$beside_neighbours, w)) *
    level$red_inverse[near]
  x_black <- (b_black + neighbour_sum(x_red, level$black_neighbours, w)) * level$black_inverse
  for (sweep in seq_len(own - 1L)) {
    x_red <- (b_red + neighbour_sum(x_black, level$red_neighbours, w)) * level$red_inverse
    x_black <- (b_black + neighbour_sum(x_red, level$black_neighbours, w)) * level$black_inverse
  }
  # After a black half sweep only the red cells have a residual.
  residual <- b_red + neighbour_sum(x_black, level$red_neighbours, w) - level$red_diagonal * x_red
  transfer <- level$transfer
  coarse_red <- weighted_gather(residual, transfer$restrict_red$places,
                                transfer$restrict_red$weights)
  coarse_black <- weighted_gather(residual, transfer$restrict_black$places,
                                  transfer$restrict_black$weights)
  rm(residual)
  correction <- v_cycle(levels, l + 1L, coarse_red, coarse_black, sweeps, band_sweeps)
  rm(coarse_red, coarse_black)
  x_red <- x_red + weighted_gather(c(correction$red, correction$black), transfer$prolong,
                                   transfer$prolong_weights)
  rm(correction)
  # The mirror of the sweeps before; the first black half sweep recomputes
  # the black cells, which the correction left out.
  for (sweep in seq_len(own)) {
    x_black <- (b_black + neighbour_sum(x_red, level$black_neighbours, w)) * level$black_inverse
    x_red <- (b_red + neighbour_sum(x_black, level$red_neighbours, w)) * level$red_inverse
  }
  for (sweep in seq_len(band_sweeps)) {
    x_black[band$black] <- band_black()
    x_red[band$red] <- band_red()
  }
  list(red = x_red, black = x_black)
}

# The operator of the missing cells' equations on values of both colours
# (the known cells at zero).
apply_fill_operator <- function(level, x) {
  w <- level$weights
  list(red = level$red_diagonal * x$red - neighbour_sum(x$black, level$red_neighbours, w),
       black = level$black_diagonal * x$black - neighbour_sum(x$red, level$black_neighbours, w))
}
