# The flow over DEMs too large for one solve: tiles with halos, corrected
# for the long waves they cannot see by coarser solves of the whole area.
#
# Level 1 is the user's DEM as the solver's domain: its regional plane taken
# out and a faded margin around it (terrain_domain()), which is what one
# solve of the whole DEM sees. Level k + 1 is level k low-passed and made
# `tile_coarsening` times coarser (coarse_terrain()). The coarsest level is
# small enough to be solved whole. Every other level is cut into tiles:
# square cores of `size` cells, each solved with a halo of terrain around it
# as a DEM of its own (terrain_domain(): its own plane and faded margin).
# Such a solve misses the waves longer than its window and gets the window's
# edges wrong; both errors are long waves, which the next coarser level
# sees. So each tile adds the difference between the coarser level's flow
# and a coarse solve of the tile's window alone, formed on the coarse cells
# of the window and interpolated onto the tile's own cells:
#
#   u = u_tile + [u_coarse(whole area) - u_coarse(tile window)].
#
# The flow is not linear in the terrain, so the terrain is never split into
# long and short waves: every solve sees all the terrain of its window.
# Each tile is one job for the future framework and carries only its own
# window, the coarse terrain of that window and the coarser flow there.

# What a whole-domain solve with its defaults costs, in bytes of peak
# memory per cell of the solver's domain (margin included): measured 470 to
# 500 at 1024^2 to 2048^2 with 9 to 10 modes (bench/modal_untiled.R).
flow_bytes_per_cell <- 500

# Tiles are cut at least this many cells wide; smaller tiles would hold
# more halo than core.
tile_min_size <- 64L
tile_default_size <- 1024L
tile_coarsening <- 4L

# The default halo: a quarter of the tile, at most 128 cells. What a tile
# gets wrong at its window's edges and the coarse correction cannot see are
# the features shorter than a few coarse cells (up to about 16 fine cells),
# whose disturbance dies out within a few of their widths: 128 cells hold
# that for any tile size, and larger tiles then spend less on halo.
tile_default_halo <- function(size) min(size %/% 4L, 128L)

# Memory one solve may use, in bytes: the option pelmarok.memory_budget,
# else a quarter of the machine's memory (4 GB where it cannot be read:
# a quarter of 16 GB).
flow_memory_budget <- function() {
  budget <- getOption("pelmarok.memory_budget")
  if (!is.null(budget)) {
    if (!is.numeric(budget) || length(budget) != 1 || !is.finite(budget) || budget <= 0) {
      stop_arg("pelmarok.memory_budget", "must be a single positive number of bytes",
               "Set it with options(pelmarok.memory_budget = 4e9), or leave it unset.")
    }
    return(budget)
  }
  machine_memory() / 4
}

machine_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo", n = 1L, warn = FALSE), error = function(e) "")
  kb <- suppressWarnings(as.numeric(sub("^MemTotal:\\s+([0-9]+) kB.*$", "\\1", info)))
  if (length(kb) == 1 && is.finite(kb) && kb > 0) kb * 1024 else 16e9
}

# Peak memory of a whole-domain solve of a DEM of `dims` cells.
flow_memory <- function(dims) {
  prod(as.double(domain_shape(dims[1], dims[2]))) * flow_bytes_per_cell
}

# How to solve a DEM of `dims` cells: NULL for one whole-domain solve, else
# the tiling: core `size`, `halo`, the coarsening `factor` and the levels
# (dims, cell size and whether each is tiled; the last is solved whole).
flow_tiling <- function(dims, dx, tile_size, tile_halo, periodic) {
  if (!is.null(tile_size)) {
    if (!is.numeric(tile_size) || length(tile_size) != 1 || is.na(tile_size) ||
        (is.finite(tile_size) && (tile_size != round(tile_size) || tile_size < tile_min_size))) {
      stop_arg("tile_size", sprintf("must be a whole number of cells of at least %d, or Inf",
                                    tile_min_size),
               sprintf(paste("Tiles under %d cells hold more halo than core. Leave it NULL to",
                             "tile only DEMs too large for memory, or give Inf for one solve."),
                       tile_min_size))
    }
    if (is.infinite(tile_size)) return(NULL)
  }
  if (!is.null(tile_halo)) {
    if (!is.numeric(tile_halo) || length(tile_halo) != 1 || !is.finite(tile_halo) ||
        tile_halo != round(tile_halo) || tile_halo < 8) {
      stop_arg("tile_halo", "must be a whole number of cells, at least 8",
               "Leave it NULL for 128 cells (a quarter of a tile under 512).")
    }
  }
  budget <- flow_memory_budget()
  fits <- function(d) flow_memory(d) <= budget
  auto <- is.null(tile_size)
  if (auto) {
    if (periodic || fits(dims)) return(NULL)
    tile_size <- tile_default_size
    while (tile_size > tile_min_size &&
           !fits(rep(tile_size + 2 * tile_default_halo(tile_size), 2))) {
      tile_size <- tile_size %/% 2
    }
  } else if (all(dims <= tile_size)) {
    return(NULL)
  }
  if (periodic) {
    stop_arg("tile_size", "cannot cut a periodic grid into tiles",
             "Give tile_size = Inf (or leave it NULL) to solve a periodic grid whole.")
  }
  f <- tile_coarsening
  size <- as.integer(f * ceiling(tile_size / f))
  halo <- if (is.null(tile_halo)) tile_default_halo(size) else tile_halo
  halo <- as.integer(f * ceiling(halo / f))
  # Tiles cover the whole solver's domain (terrain_domain(): the DEM with
  # its plane taken out and its faded margin), so that a tile at the DEM's
  # edge sees the same margin as one solve of the whole DEM would.
  levels <- list(list(dims = domain_shape(dims[1], dims[2]), dx = dx, tiled = TRUE))
  repeat {
    last <- levels[[length(levels)]]
    d <- as.integer(ceiling(last$dims / f))
    if (any(d < 3)) {
      stop_arg("tile_size", sprintf(paste("cannot tile a terrain of %d x %d cells: a coarser",
                                          "level would be narrower than 3 cells"),
                                    dims[1], dims[2]),
               "Give tile_size = Inf for one solve of a terrain this narrow.")
    }
    # a coarse level is tiled only when one solve of it would not fit
    tiled <- !fits(d)
    levels[[length(levels) + 1L]] <- list(dims = d, dx = last$dx * f, tiled = tiled)
    if (!tiled) break
  }
  list(size = size, halo = halo, factor = f, levels = levels)
}

# The tiles of a level of `dims` cells: core and window (core plus halo,
# clipped to the level) as 1-based row and column ranges, and the band of
# tiles (row of tiles) each belongs to. Cores start at multiples of the
# size and windows at multiples of the coarsening, so a window covers
# whole coarse cells.
tile_layout <- function(dims, size, halo) {
  row_starts <- seq(1L, dims[1], by = size)
  col_starts <- seq(1L, dims[2], by = size)
  band <- rep(seq_along(row_starts), times = length(col_starts))
  r0 <- row_starts[band]
  c0 <- rep(col_starts, each = length(row_starts))
  r1 <- pmin(dims[1], r0 + size - 1L)
  c1 <- pmin(dims[2], c0 + size - 1L)
  data.frame(band = band, core_r0 = r0, core_r1 = r1, core_c0 = c0, core_c1 = c1,
             win_r0 = pmax(1L, r0 - halo), win_r1 = pmin(dims[1], r1 + halo),
             win_c0 = pmax(1L, c0 - halo), win_c1 = pmin(dims[2], c1 + halo))
}

# The coarse cells under a window of fine cells (1-based ranges).
coarse_range <- function(r0, r1, factor) c((r0 - 1L) %/% factor + 1L, (r1 - 1L) %/% factor + 1L)

# The tiles of a level whose cores hold marked cells (a logical matrix).
tiles_over <- function(tiles, marked) {
  vapply(seq_len(nrow(tiles)), function(t) {
    any(marked[tiles$core_r0[t]:tiles$core_r1[t], tiles$core_c0[t]:tiles$core_c1[t]])
  }, logical(1))
}
