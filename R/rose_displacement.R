# Displacement height in the exposure rose.
#
# Over a canopy (forest, town) the log profile starts at the displacement
# height d, the level at which the canopy absorbs momentum on average:
# u(z) = u* / k ln((z - d) / z0) for z above the canopy (Oke 1987,
# "Boundary Layer Climates", 2nd ed., sect. 2.2 and 5.1; Garratt 1992, "The
# Atmospheric Boundary Layer", sect. 4.2; Raupach 1994, Boundary-Layer
# Meteorology 71, 211-216). Heights given by users are above the ground,
# so the rose of a site works with height - d and blend_height - d over the
# site's own d: the log-law ratios of the upwind segments, and the memory
# length (the fetch over which an internal boundary layer grows to the
# height above the zero plane), use the shifted heights. The routine is
# given those shifted heights with the same roughness lengths.
#
# Only the site's d enters, not the d of each upwind cell. The rose weighs
# upwind roughness through internal boundary layers whose depth is measured
# from the zero plane under the site; an upwind canopy's d lifts the flow
# over that canopy, but by the site the internal boundary layer has grown
# on the site's own surface and the profile it ends in is the site's. The
# drag an upwind canopy exerts is in its z0. Moreover ln((z - d_k) / z0_k)
# per segment cannot be written as a ratio of one shifted height to a z0,
# which is all the routine weighs.
#
# The reference surface (a flat surface of roughness z0_ref) has no
# displacement: the routine's factor is relative to the reference at the
# shifted heights, so it is brought back to the reference at the heights
# given, for the same wind at the blending height.

# The roughness and displacement of a call: `roughness` may carry both, as
# the two layers z0 and d of landcover_roughness() (a SpatRaster, or a list
# of two matrices); `displacement` is then left NULL.
rose_surface <- function(roughness, displacement) {
  layers <- NULL
  if (is_spat_raster(roughness) && terra::nlyr(roughness) == 2) {
    if (!setequal(names(roughness), c("z0", "d"))) {
      stop_arg("roughness", sprintf(
        "has 2 layers named %s; a two-layer roughness must have layers z0 and d",
        paste(names(roughness), collapse = " and ")),
        hint = "Pass the result of landcover_roughness(), or a single layer of roughness lengths.")
    }
    layers <- list(z0 = roughness[["z0"]], d = roughness[["d"]])
  } else if (is.list(roughness) && !is.data.frame(roughness) && !is_spat_raster(roughness)) {
    if (length(roughness) != 2 || is.null(names(roughness)) ||
        !setequal(names(roughness), c("z0", "d"))) {
      stop_arg("roughness", "is a list, but not of two matrices named z0 and d",
               hint = "Pass a matrix of roughness lengths, or the result of landcover_roughness().")
    }
    layers <- list(z0 = roughness$z0, d = roughness$d)
  }
  if (is.null(layers)) return(list(roughness = roughness, displacement = displacement))
  if (!is.null(displacement)) {
    stop_arg("displacement", "is given, but `roughness` already carries a displacement height d",
             hint = "Drop `displacement`, or pass only the roughness layer (roughness$z0).")
  }
  list(roughness = layers$z0, displacement = layers$d)
}

# The displacement heights on the rose's grid: NULL when there are none
# (NULL or 0, so those calls take exactly the path they always took), a
# single number for every site, or a matrix on the grid (row 1 south).
rose_displacement <- function(displacement, grid) {
  if (is.null(displacement)) return(NULL)
  if (is_spat_raster(displacement)) {
    if (is.null(grid$raster) || terra::nlyr(displacement) != 1 ||
        !isTRUE(terra::compareGeom(displacement, grid$raster, lyrs = FALSE, crs = TRUE,
                                   stopOnError = FALSE))) {
      stop_arg("displacement", "must be a single-layer SpatRaster on the roughness raster's grid",
               hint = "Bring it onto that grid with terra::resample(displacement, roughness, method = \"near\").")
    }
    values <- flip_rows(terra::as.matrix(displacement, wide = TRUE))
  } else if (is.matrix(displacement)) {
    if (!is.numeric(displacement) || !identical(dim(displacement), dim(grid$values))) {
      stop_arg("displacement", sprintf("must be a numeric matrix of the roughness map's shape, %d x %d",
                                       nrow(grid$values), ncol(grid$values)),
               hint = "Give the displacement height of every roughness cell, row 1 south.")
    }
    values <- displacement
    storage.mode(values) <- "double"
  } else {
    if (!is.numeric(displacement) || length(displacement) != 1 || !is.finite(displacement) ||
        displacement < 0) {
      stop_arg("displacement", "must be a number of metres, at least 0, or a map like `roughness`",
               hint = "About two thirds of the canopy height for forests and towns; 0 for open land.")
    }
    if (displacement == 0) return(NULL)
    return(as.double(displacement))
  }
  bad <- !is.finite(values) | values < 0
  if (any(bad)) {
    where <- which(bad, arr.ind = TRUE)[1, ]
    stop_arg("displacement", sprintf(
      "must hold heights of at least 0 m; %d cell%s do%s not, the first (%s) at %s", sum(bad),
      if (sum(bad) == 1) "" else "s", if (sum(bad) == 1) "es" else "",
      format(values[where[[1]], where[[2]]]), cell_location(grid, where[[1]], where[[2]])),
      hint = "Give missing cells a displacement height (0 for open land).")
  }
  if (all(values == 0)) return(NULL)
  values
}

# Map row and column of the cell nearest each point (clamped to the map).
rose_site_cells <- function(grid, x, y) {
  col <- pmin(pmax(floor((x - grid$x0) / grid$dx + 0.5) + 1, 1), ncol(grid$values))
  row <- pmin(pmax(floor((y - grid$y0) / grid$dy + 0.5) + 1, 1), nrow(grid$values))
  cbind(row, col)
}

# The displacement height at each site: 0 without displacement, else that
# of the site's cell.
site_displacement <- function(d, grid, x, y) {
  if (is.null(d)) return(rep(0, length(x)))
  if (!is.matrix(d)) return(rep(d, length(x)))
  d[rose_site_cells(grid, x, y)]
}

# Refuses heights that the log profile of a site cannot reach: the profile
# starts at d + z0 (z0 of the site's cell), and the routine compares the
# profile at height - d with the log law over every upwind roughness, so
# height - d must also exceed the largest roughness length the rays can
# meet (the map, the boundary's roughness and z0_ref).
check_displaced_heights <- function(grid, profile, boundary, x, y, d, what = "site") {
  if (all(d == 0)) return(invisible())
  # Refuses the height where it does not clear `bound` (one per site),
  # naming the site with the highest bound; `problem(i, n)` words it for
  # that site i of n too low, `why` ends the advice.
  refuse_below <- function(bound, problem, why = ".") {
    low <- which(profile$height <= bound)
    if (length(low) == 0) return(invisible())
    i <- low[which.max(bound[low])]
    stop_arg("height", problem(i, length(low)),
             hint = sprintf("Raise `height` above %s m%s", format(bound[i]), why))
  }
  z0 <- grid$values[rose_site_cells(grid, x, y)]
  refuse_below(d + z0, function(i, n) sprintf(paste0(
    "(%s m) must exceed the displacement height plus the roughness length, d + z0, where the ",
    "log profile starts: %s m + %s m = %s m at the %s (%s, %s)%s; below that the height lies ",
    "within the canopy, where the log profile does not hold"),
    format(profile$height), format(d[i]), format(z0[i]), format(d[i] + z0[i]), what,
    format(x[i]), format(y[i]),
    if (n > 1) sprintf(", the highest of %d %ss too low", n, what) else ""),
    why = ": heights are above the ground, and within a canopy there is no log profile to scale.")
  roughest <- max(grid$values, profile$z0_ref,
                  if (!is.null(boundary)) boundary[c("z0_off_map", "z0_beyond")])
  refuse_below(d + roughest, function(i, n) sprintf(paste0(
    "(%s m) less the displacement height %s m at the %s (%s, %s) leaves %s m, not above the ",
    "largest roughness length the rose compares (%s m, of the map, `boundary` or `z0_ref`)"),
    format(profile$height), format(d[i]), what, format(x[i]), format(y[i]),
    format(profile$height - d[i]), format(roughest)))
  invisible()
}

# The profile the routine is given for a site with displacement height d:
# the heights above the zero plane, and the rescaling of its factors to the
# reference surface at the heights given. d = 0 returns the profile as it is.
displaced_profile <- function(profile, d) {
  if (d == 0) return(profile)
  ratio <- function(height, blend_height, z0) log(height / z0) / log(blend_height / z0)
  shifted <- profile
  shifted$height <- profile$height - d
  shifted$blend_height <- profile$blend_height - d
  shifted$limit <- min(shifted$height, shifted$blend_height)
  shifted$reference_rescale <- ratio(shifted$height, shifted$blend_height, profile$z0_ref) /
    ratio(profile$height, profile$blend_height, profile$z0_ref)
  shifted
}

# Default blending height: 60 m for heights up to 20 m, three times the
# height above that, so that a hub height always lies well below it.
default_blend_height <- function(height) max(60, 3 * height)
