# Shelter in the lee of steep slopes: the separation envelope.
#
# Potential flow, and the linear surface-layer step on it, are the same up
# and down the wind: a lee slope gets the speed-up of the windward one. Real
# flow leaves the ground behind a steep enough lee slope and encloses a
# separated region of slow, recirculating air; the flow above passes over
# the region as if over a hill that fills it (Wood 1995, Boundary-Layer
# Meteorol. 76, 137-164; Kaimal & Finnigan 1994, Atmospheric Boundary Layer
# Flows, ch. 5). The treatment here is that effective terrain, used without
# a second solve:
#
#   * A cell separates the flow when the terrain falls along the wind more
#     steeply than `lee_critical_slope`. The onset of separation behind
#     rough hills is reported between slopes of about 0.2 and 0.3 (Wood
#     1995; Finnigan 1988 in Flow and Transport in the Natural Environment,
#     183-229; the 0.3 of the ruggedness index of Bowen & Mortensen 1996);
#     the mean wind is lowered already by the intermittent separation that
#     sets in at the lower end, so 0.2 is taken.
#   * From every separating cell the envelope of the separated region runs
#     downwind, falling at `lee_envelope_slope`, until the terrain rises
#     above it. Flow separating from a backward-facing step reattaches
#     about six step heights downstream (5 to 8; Eaton & Johnston 1981,
#     AIAA J. 19, 1093-1100), so the dividing streamline falls at about
#     1/6 (9.5 degrees). The envelope is the highest such line over a cell,
#     a shadow cast at that angle from the separating cells.
#   * The envelope's depth d above the terrain displaces the surface: the
#     wind at height z above the ground is the flow solved over the real
#     terrain at z - d above it. Below the envelope (z - d under the
#     height of the roughness elements, about 10 z0; Garratt 1992, The
#     Atmospheric Boundary Layer) the air is in the separated region,
#     and it gets the wind at that height.
#
# Slopes are those the solver sees, relative to the regional plane that
# the flow follows (terrain.R). Where no slope is steeper than the critical
# one, nothing changes: gentle terrain gets today's flow to the bit.
# Solving the flow again over the filled terrain was the other treatment
# compared (bench/field_lee.R): it also widens the hill upwind and lowers
# the speed-up at the top, where the flow does not separate, so the
# displacement is used.
#
# The envelope is followed at most `lee_reach` cells upwind (1.2 km on
# 10 m cells, a drop of 200 m at 1/6). A tile of a tiled flow gets the
# terrain that far around its window, so tiles and one solve agree.

lee_critical_slope <- 0.2
lee_envelope_slope <- 1 / 6
lee_roughness_heights <- 10
lee_reach <- 120L
lee_rung_ratio <- 4

# Depth of the separation envelope above the terrain `z` (matrix, row 1
# south, square cells of `dx`) for a wind with components `wind` (east,
# north), at the cells of 1-based `rows` and `cols`; 0 exactly where the
# flow does not separate. Only cells within `within` (1-based first and
# last row and column) separate it. Only the asked cells are traced, so a
# site costs little on a large domain; where more cells are asked than
# separate the flow (a field), the shadows are cast from the separating
# cells instead, which gives the same highest line.
separation_depth <- function(z, dx, wind, rows, cols, reach = lee_reach,
                             within = c(1L, nrow(z), 1L, ncol(z))) {
  depth <- numeric(length(rows))
  speed <- sqrt(wind[[1]]^2 + wind[[2]]^2)
  if (speed == 0 || length(rows) == 0) return(depth)
  toward <- c(wind[[1]], wind[[2]]) / speed
  separating <- separating_cells(z, dx, toward, within)
  if (length(separating) == 0) return(depth)
  ground <- z[cbind(rows, cols)]
  # Steps of one cell along the axis the wind follows more closely, with
  # the other axis's offset rounded at each step, so the ray does not drift.
  major <- max(abs(toward))
  fall <- lee_envelope_slope * (dx / major)
  n_steps <- max(0, min(reach, ceiling((max(z[separating]) - min(ground)) / fall)))
  steps <- list(n = n_steps, fall = fall, row = round(seq_len(n_steps) * toward[2] / major),
                col = round(seq_len(n_steps) * toward[1] / major))
  envelope <- if (length(rows) > length(separating)) {
    cast_shadows(z, separating, steps, rows, cols, min(ground))
  } else {
    trace_shadows(z, separating, steps, rows, cols, ground)
  }
  envelope - ground
}

# Linear indices of the cells of `z` where the terrain falls along the
# direction `toward` (a unit vector, east and north) more steeply than the
# critical slope, within `within`.
separating_cells <- function(z, dx, toward, within) {
  descent <- -(centred_difference(z, 2L) * toward[1] + centred_difference(z, 1L) * toward[2]) /
    dx
  steep <- which(descent > lee_critical_slope)
  rm(descent)
  r <- (steep - 1L) %% nrow(z) + 1L
  c <- (steep - 1L) %/% nrow(z) + 1L
  steep[r >= within[1] & r <= within[2] & c >= within[3] & c <= within[4]]
}

# The envelope at the asked cells, each followed upwind step by step: the
# highest of its ground and the shadows that reach it.
trace_shadows <- function(z, separating, steps, rows, cols, ground) {
  source <- array(-Inf, dim(z))
  source[separating] <- z[separating]
  envelope <- ground
  n <- dim(z)
  for (k in seq_len(steps$n)) {
    r <- rows - steps$row[k]
    c <- cols - steps$col[k]
    inside <- which(r >= 1 & r <= n[1] & c >= 1 & c <= n[2])
    if (length(inside) == 0) break
    shadow <- source[cbind(r[inside], c[inside])] - steps$fall * k
    envelope[inside] <- pmax(envelope[inside], shadow)
  }
  envelope
}

# The same envelope with the shadows cast downwind from the separating
# cells over the whole grid, then read at the asked cells. A shadow below
# the lowest asked ground changes nothing, so its cell stops casting.
cast_shadows <- function(z, separating, steps, rows, cols, lowest) {
  shadows <- array(-Inf, dim(z))
  n <- dim(z)
  top <- z[separating]
  r0 <- (separating - 1L) %% n[1] + 1L
  c0 <- (separating - 1L) %/% n[1] + 1L
  for (k in seq_len(steps$n)) {
    shadow <- top - steps$fall * k
    casting <- which(shadow >= lowest)
    if (length(casting) < length(top)) {
      top <- top[casting]
      r0 <- r0[casting]
      c0 <- c0[casting]
      shadow <- shadow[casting]
    }
    if (length(top) == 0) break
    r <- r0 + steps$row[k]
    c <- c0 + steps$col[k]
    inside <- which(r >= 1 & r <= n[1] & c >= 1 & c <= n[2])
    at <- r[inside] + (c[inside] - 1) * n[1]
    shadows[at] <- pmax(shadows[at], shadow[inside])
  }
  pmax(z[cbind(rows, cols)], shadows[cbind(rows, cols)])
}

# Differences of `z` across each cell along one axis (1 rows, 2 columns),
# over two cells inside and one at the edges, per cell of that axis.
centred_difference <- function(z, axis) {
  n <- dim(z)[axis]
  if (n < 2) return(array(0, dim(z)))
  ahead <- c(2:n, n)
  behind <- c(1L, 1:(n - 1))
  span <- ahead - behind
  if (axis == 1L) return((z[ahead, , drop = FALSE] - z[behind, , drop = FALSE]) / span)
  (z[, ahead, drop = FALSE] - z[, behind, drop = FALSE]) / rep(span, each = nrow(z))
}

# The request of one wind with its sampling heights moved down by the
# envelope, or NULL when no point or cell of it lies in a separated region.
# With the potential flow sampled point by point (`domain_field` FALSE) the
# heights themselves change. With the whole domain's field sampled at each
# height for the surface-layer step, each displaced point or cell is
# sampled instead at two heights of a ladder (lee_ladder()) and
# interpolated between them linearly in log(1 + z / z0), which the
# background profile follows exactly; `combine` says how.
lee_request <- function(domain, wind, inputs, request, domain_field) {
  if (!isTRUE(inputs$separation)) return(NULL)
  points <- request$points
  cells <- request$cells
  shape <- domain$shape
  # Slopes are taken relative to the regional plane, which the flow
  # follows. The terrain beyond the user's grid is unknown, so the margin's
  # fades separate nothing (`user`). A tile brings the whole domain's
  # terrain around its window as far as the envelope reaches (`lee`; its
  # position 0 is the tile domain's `shift`), so that it sees what one
  # solve sees.
  terrain <- request$lee
  if (is.null(terrain)) {
    user <- if (is.null(request$user)) c(1L, shape[1], 1L, shape[2]) else request$user
    terrain <- list(values = domain_matrix(domain), shift = c(0, 0), user = user)
  }
  depth_at <- function(at) {
    separation_depth(terrain$values, domain$dx, wind, at[, 1] + 1 + terrain$shift[1],
                     at[, 2] + 1 + terrain$shift[2], lee_reach, terrain$user)
  }
  # at the points' bilinear corners (0-based), then interpolated as the flow is
  point_depth <- numeric(0)
  if (length(points$row) > 0) {
    point_depth <- lee_point_depth(points, shape, depth_at)
  }
  if (!is.null(cells)) {
    at <- cell_positions(cells)
    cells <- cbind(at$row, at$col)
    rm(at)
  }
  cell_depth <- if (is.null(cells)) numeric(0) else depth_at(cells)
  if (!any(point_depth > 0) && !any(cell_depth > 0)) return(NULL)
  z0 <- inputs$roughness_length
  lowered <- function(height, d) {
    pmax(height - d, pmin(height, lee_roughness_heights * z0))
  }
  moved_points <- which(point_depth > 0)
  moved_cells <- which(cell_depth > 0)
  point_heights <- lowered(points$height[moved_points], point_depth[moved_points])
  cell_heights <- lowered(rep(request$height, length(moved_cells)), cell_depth[moved_cells])
  if (!domain_field) {
    request$points$height[moved_points] <- point_heights
    if (length(moved_cells) > 0) {
      request$cells <- cell_targets(request$cells, request$height)
      request$cells[moved_cells, 3] <- cell_heights
    }
    return(list(request = request))
  }
  # Each displaced point and cell becomes two points at ladder heights.
  heights <- c(point_heights, cell_heights)
  ladder <- lee_ladder(z0, max(c(points$height, request$height)))
  position <- findInterval(heights, ladder)
  lower <- ladder[position]
  upper <- ladder[pmin(position + 1L, length(ladder))]
  t <- function(h) log1p(h / z0)
  weight <- ifelse(upper > lower, (t(heights) - t(lower)) / (t(upper) - t(lower)), 0)
  # a rung that a height does not weigh is not sampled for it
  upper[weight == 0] <- lower[weight == 0]
  extra_row <- c(points$row[moved_points], cells[moved_cells, 1])
  extra_col <- c(points$col[moved_points], cells[moved_cells, 2])
  n_points <- length(points$row)
  n_extra <- length(heights)
  request$points$row <- c(points$row, extra_row, extra_row)
  request$points$col <- c(points$col, extra_col, extra_col)
  request$points$height <- c(points$height, lower, upper)
  list(request = request,
       combine = list(n_points = n_points, points = moved_points, cells = moved_cells,
                      lower = n_points + seq_len(n_extra),
                      upper = n_points + n_extra + seq_len(n_extra), weight = weight))
}

# The solver's domain (terrain_domain()) as a matrix, row 1 south.
domain_matrix <- function(domain) {
  matrix(domain$terrain, domain$shape[1], domain$shape[2], byrow = TRUE)
}

# Depth of the envelope at points (0-based domain positions), bilinear
# between the depths at their corner cells as the flow is between its.
lee_point_depth <- function(points, shape, depth_at) {
  r0 <- floor(points$row)
  c0 <- floor(points$col)
  r1 <- pmin(r0 + 1, shape[1] - 1)
  c1 <- pmin(c0 + 1, shape[2] - 1)
  corners <- unique(rbind(cbind(r0, c0), cbind(r0, c1), cbind(r1, c0), cbind(r1, c1)))
  depth <- array(0, shape)
  depth[corners + 1] <- depth_at(corners)
  interpolate_fields(list(u = depth), points$row, points$col)[, 1]
}

# Heights at which a displaced wind is sampled: from the height of the
# roughness elements to `top`, in equal ratios of at most lee_rung_ratio.
# Each rung beyond `top` is a whole domain's sample and surface-layer step,
# so they are few; the wind between them follows log(1 + z / z0) closely
# (the background exactly), and a finer ladder moves the lee speed-ups of
# bench/field_hill.R by under 0.01 of the wind.
lee_ladder <- function(z0, top) {
  lowest <- min(top, lee_roughness_heights * z0)
  n <- max(1, ceiling(log(top / lowest) / log(lee_rung_ratio) - 1e-9))
  unique(c(lowest * (top / lowest)^((seq_len(n) - 1) / n), top))
}

# A solve of a lee_request() made whole again: the displaced points and
# cells get their winds from the ladder's two heights, and the points are
# the request's own again.
lee_combine <- function(solved, lee) {
  plan <- lee$combine
  if (is.null(plan)) return(solved)
  sampled <- solved$points
  mixed <- sampled[plan$lower, , drop = FALSE] * (1 - plan$weight) +
    sampled[plan$upper, , drop = FALSE] * plan$weight
  n_moved <- length(plan$points)
  points <- sampled[seq_len(plan$n_points), , drop = FALSE]
  points[plan$points, ] <- mixed[seq_len(n_moved), ]
  solved$points <- points
  if (length(plan$cells) > 0) {
    solved$field[plan$cells, ] <- mixed[n_moved + seq_along(plan$cells), ]
  }
  solved
}

# The terrain a tile of the user's level traces the lee envelope on: the
# solver's domain (`domain`, of domain_source()) lee_reach cells and one
# more around the tile's window, with the window's first cell at 0-based
# `origin`, and the user's grid in it (`user`, 1-based first and last row
# and column of the domain).
tile_lee_terrain <- function(tile, domain, user) {
  reach <- lee_reach + 1L
  rows <- c(max(1L, tile$win_r0 - reach), min(domain$dims[1], tile$win_r1 + reach))
  cols <- c(max(1L, tile$win_c0 - reach), min(domain$dims[2], tile$win_c1 + reach))
  list(values = read_window(domain, rows, cols),
       origin = c(tile$win_r0 - rows[1], tile$win_c0 - cols[1]),
       user = user - rep(c(rows[1], cols[1]), each = 2) + 1L)
}

# The coarse levels of a tiled flow carry its long waves; the envelope is a
# matter of the user's cells, and applied there alone.
without_separation <- function(inputs) {
  inputs$separation <- FALSE
  inputs
}

# Winds from west, south, east and north are the unit winds of a wind
# basis or map. Reversed, the flow over a steep enough terrain is not the
# same flow turned round, so then all four are solved; otherwise two, and
# the others are their negatives, as without the envelope.
unit_wind_directions <- function(args) {
  if (lee_may_act(args)) c(270, 180, 90, 0) else c(270, 180)
}

# Whether the envelope may act anywhere for some wind: a slope of the
# user's terrain, relative to the regional plane as the flow sees it,
# steeper than the critical one in any direction. A DEM solved in tiles is
# read by windows only, so it is taken as steep.
lee_may_act <- function(args) {
  if (!isTRUE(args$inputs$separation)) return(FALSE)
  if (!is.null(args$tiling)) return(TRUE)
  grid <- args$source
  domain <- terrain_domain(grid, args$inputs$periodic)
  rows <- domain$row_offset + seq_len(nrow(grid$values))
  cols <- domain$col_offset + seq_len(ncol(grid$values))
  # the steepest descent of any direction is the gradient's length
  z <- domain_matrix(domain)
  east <- centred_difference(z, 2L)[rows, cols]
  north <- centred_difference(z, 1L)[rows, cols]
  any(east^2 + north^2 > (lee_critical_slope * domain$dx)^2)
}
