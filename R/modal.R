#' Terrain-following flow over a terrain grid
#'
#' Solves the modal flow problem for one or more background winds over a
#' terrain and samples the wind at a site, at a set of target points, or
#' over the whole grid.
#'
#' **Grid.** A terrain matrix has row 1 as the southernmost row and columns
#' running east; a terra `SpatRaster` (north-up, as terra stores it) is
#' turned around on the way in, and fields come back as rasters with the
#' terrain's geometry. Cells must be square. For a matrix, the cell centres
#' are at `x = x0 + (j - 1) * cell_size` (column `j`) and
#' `y = y0 + (i - 1) * cell_size` (row `i`), with `x0 = y0 = cell_size / 2`
#' unless given, so the map starts at (0, 0).
#'
#' **Edges.** The solver works on a periodic domain: flow leaving its east
#' edge comes back at its west edge. A real DEM is not periodic, so by
#' default the terrain is prepared for it: the regional plane (below) is
#' taken out, the rest is
#' continued past the edges and faded smoothly to a common level over a
#' margin of an eighth of the map's width on each side (at least 8 cells),
#' and the domain is rounded up to a size whose prime factors are 2, 3 and
#' 5, where the FFT is fastest (about 1.6 times the map's cells). The
#' results cover only the terrain's own cells, turned from the level
#' plane's frame back to the world's: the background wind's climb over the
#' regional plane is part of `w` (a uniform slope lifts the flow without
#' speeding it up), and the disturbance of hills on the slope leans with
#' it (its horizontal part loses the slope times its `w`, about the slope
#' times the hills' speed-up). The terrain beyond the map is unknown, so
#' the outermost cells carry errors of 10 % or more; about one hill width
#' in (the width of the largest features near the edge), the flow is within
#' a few per cent of that over the larger landscape the map was cut from.
#' For a map cut from hilly land with hills 10 to 24 cells across on a
#' 2 % regional slope, the horizontal speed-ups were 4 % rms off beyond 4
#' cells from the edges, 2 % beyond 8 and 0.7 % beyond 16. Leave a margin
#' of real terrain around what matters. Give
#' `periodic = TRUE` for a grid that is truly one period of a periodic
#' landscape; it is then solved as it is.
#'
#' The regional plane is the average of two least-squares planes, one
#' through every cell and one through the outermost ring of cells, each
#' part weighted by the sum of squares of its centred coordinates over the
#' spread of the terrain about that plane. A border that a plane fits
#' closely (a landscape falling to flat or evenly sloping surroundings)
#' thus sets the plane alone, and such an isolated landscape is neither
#' tilted by the uneven spread of its hills nor given ramps in the margin;
#' a border as rough as the rest (a window cut from hilly land) leaves the
#' plane through all cells as good as unchanged. For hills 60 m to 1 km
#' across falling to flat or evenly sloping ground (10 and 50 m cells), the
#' potential flow at 10 m (`surface_layer = FALSE`) was 1.4 % of the
#' exact speed-up's rms from second-order potential-flow theory on 10 m
#' cells and 2.7 % on 50 m cells (the smallest hills 6 cells across): all
#' but 0.16 to 0.18 % of it is the central differences' error on features
#' under about ten cells, which only a finer DEM removes. A
#' plane through all cells alone left them 1.5 to 1.9 % further.
#'
#' A DEM resampled bilinearly from a coarser grid (at 2.5 or more cells per
#' source cell) is flat between that grid's lines and kinked on them, and
#' the wind over it shows the kinks as stripes. It is told by its
#' curvature, which vanishes between regular lines, and solved with a
#' warning: resample the source with `method = "cubic"` instead, or smooth
#' the DEM to the source's resolution. Heights rounded to whole metres can
#' hide the facets of gentle terrain from this check.
#'
#' **Wind.** `direction` is in degrees clockwise from north and names where
#' the wind comes from (270 = from the west); `speed` is the background
#' speed at `reference_height` above the terrain. Its eastward and northward
#' components are \eqn{U = -speed \sin(direction)} and
#' \eqn{V = -speed \cos(direction)}. At height \eqn{h} the background wind is
#' scaled by the logarithmic profile
#' \eqn{\log(1 + h/z_0) / \log(1 + h_{ref}/z_0)}; the terrain's disturbance
#' is added to it. Winds in the result are `u` (east), `v` (north) and `w`
#' (up), in the unit of `speed`. The flow is linear in the background wind:
#' the disturbance for a wind of twice the speed is twice as large.
#'
#' **Heights.** Heights of sites, targets and fields are heights above the
#' local terrain, in metres like the terrain and the cell size.
#'
#' **Near the ground.** The solver computes potential flow, but near the
#' ground real wind is not potential flow: the surface slows the background
#' wind, and the pressure field of a hill speeds up the slow air near the
#' ground relatively more than the faster air above it. Masts 10 m up on a
#' grassy hill measure about twice the potential flow's hilltop speed-up.
#' By default (`surface_layer = TRUE`) the result is the wind a mast at that
#' height would see, from linearised theory of neutral flow over low hills
#' (Jackson and Hunt 1975; Hunt, Leibovich and Richards 1988). It is applied
#' to each Fourier component of the disturbance over the solver's periodic
#' domain. A component of wavevector \eqn{k} has the length scale
#' \eqn{L = \pi / (2|k|)}, a quarter of its wavelength: the half-length at
#' half height by which the theory measures a hill. Below \eqn{L} its
#' fractional speed-up at height \eqn{z} is the potential flow's times
#' \deqn{\frac{U_0(L)^2}{U_0(\max(z, l))\, U_0(z)}
#'   \left(1 - \frac{K_0(2\sqrt{a (z + z_0)})}{K_0(2\sqrt{a z_0})}\right),
#'   \qquad a = \frac{i c |k| U_0(l)}{2 \kappa^2} + \frac{|k|^2 l}{2},}
#' and at or above \eqn{L} the potential flow's. Here
#' \eqn{U_0(z) = \log(1 + z/z_0)} is the logarithmic background profile,
#' \eqn{l} the depth of the component's inner layer, from
#' \eqn{l \log(1 + l/z_0) = 2 \kappa^2 L} (\eqn{\kappa = 0.4}), \eqn{c}
#' the cosine of the angle between \eqn{k} and the wind, and \eqn{K_0} the
#' modified Bessel function (Kelvin functions on this complex argument). The
#' first part of \eqn{a} is the advection along the wind; the second, the
#' turbulent mixing across it, matters only for components nearly across
#' the wind, whose inner layer it bounds.
#' Between \eqn{l} and \eqn{L} the hill's pressure speeds up the sheared
#' background without friction, and the speed-up grows toward the ground as
#' \eqn{(U_0(L)/U_0(z))^2}. Below \eqn{l} turbulent stress balances the
#' pressure, and the Kelvin functions (Jackson and Hunt's inner-layer
#' solution) let the speed-up still grow toward the ground, more slowly, and
#' lead the crest: it peaks upwind of the top, by 0.1 to 0.25 radians of
#' each component's phase in the lowest metres and none above \eqn{l}. So
#' even over a gentle, symmetric hill the windward slope is a little faster
#' than the lee one, and opposite winds give mirrored, not equal, maps.
#' Speed-ups are relative to the background at the mast's own height, so
#' the disturbance is also scaled by the background profile there (by 1 at
#' `reference_height`), and so is `w`, which keeps the potential flow's
#' angle of climb over the slopes. The map is linear in the disturbance, with
#' one factor for both horizontal components: flat ground gives the
#' background profile exactly, twice the wind gives twice the disturbance,
#' and each component of the disturbance keeps its direction.
#'
#' Over grass, hilltop speed-ups at 10 m of isolated hills and ridges 100 m
#' to 1 km wide at half height, slopes \eqn{H/L} from 0.1 to 0.5, are from
#' 4 % below to 18 % above the guideline \eqn{B (H/L) \exp(-A z/L)} of
#' Taylor and Lee (1984) (\eqn{B = 1.6}, \eqn{A = 4} for hills; 2 and 3 for
#' ridges). Over the Askervein hill (116 m high, about 1 km across the wind;
#' field campaign of 1982-83, run TU03-A, `bench/field_hill.R`) the speed-up
#' at 10 m on the top is 0.88 against the 0.86 measured (potential flow:
#' 0.41), and on the hilltop tower every height from 3 to 34 m is within
#' 12 % of the measured one (1.13 against 1.23 at 3 m, 0.50 against 0.45
#' at 34 m).
#' `surface_layer = FALSE` returns the pure potential flow that the
#' routine samples.
#'
#' The theory has limits, and so does this result. It is linear: behind
#' steep slopes the flow separates, which the lee shelter below stands in
#' for; and the lower windward slope of a steep hill speeds up later than
#' measured (at Askervein, 0.01 against 0.19 at 200 m upwind of the top):
#' the surface layer amplifies the slowdown that the slope's steepness adds
#' at its foot along with the rest of the potential flow.
#' It assumes neutral stratification: a stable night
#' boundary layer flows around and below hills rather than over them, and
#' convection mixes the profile. It holds within the surface layer (the
#' lowest 50 to 100 m or so), over uniform roughness (`roughness_length`,
#' one value for the whole map), and for features about ten cells across or
#' more, below which the central differences of the solver already lose
#' accuracy. With targets at several heights the disturbance over the whole
#' domain is sampled once per distinct height.
#'
#' **Lee shelter.** Potential flow and the surface layer's step on it are
#' the same up and down the wind, so a lee slope would get the speed-up of
#' the windward one. Behind steep slopes real flow separates from the
#' ground and encloses a region of slow, recirculating air, which the flow
#' above passes over as over a hill that fills it (Wood 1995; Kaimal and
#' Finnigan 1994, ch. 5). By default (`separation = TRUE`), for each wind:
#' \itemize{
#'   \item a cell separates the flow where the terrain, relative to the
#'     regional plane (see **Edges**), falls along the wind more steeply
#'     than 0.2: the onset of separation behind rough hills is reported
#'     between slopes of about 0.2 and 0.3 (Wood 1995; Finnigan 1988), and
#'     the mean wind drops already with the intermittent separation at the
#'     lower end;
#'   \item from each such cell the separated region's envelope runs
#'     downwind falling at 1/6 (9.5 degrees), the angle at which flow
#'     separating from a backward-facing step reattaches about six step
#'     heights downstream (Eaton and Johnston 1981), until the terrain
#'     rises above it;
#'   \item the envelope's depth \eqn{d} above the ground displaces the
#'     surface: the wind at height \eqn{z} is the flow over the terrain at
#'     \eqn{z - d}, and under the envelope that at the height of the
#'     roughness elements, \eqn{10 z_0} (Garratt 1992), inside the
#'     separated region.
#' }
#' The flow is not solved again over the filled terrain: that widens the
#' hill and lowers the speed-up at its top, where the flow does not
#' separate. Where no slope is steeper than 0.2 (relative to the regional
#' plane) nothing changes, to the bit, and opposite winds differ only by the
#' solve's tolerance. With the surface layer, a displaced point or cell is
#' sampled at two heights of a ladder doubling from \eqn{10 z_0} and
#' interpolated between them along the logarithmic profile (0.3 % off
#' sampling at its own height at the measured hill's first sheltered mast). Only the user's terrain separates
#' the flow, not the margin beyond it. The envelope is followed up to 120
#' cells upwind (1.2 km on 10 m cells: a drop of 200 m); each tile gets the
#' terrain that far around it, so tiles see what one solve sees.
#'
#' On the Askervein hill (116 m high, wind from 210 degrees, grass), the
#' 10 m speed-ups 200 m and 400 m past the top become -0.35 and -0.72
#' where -0.39 and -0.68 were measured (without the envelope, +0.02 and
#' -0.25), and nothing changes upwind or at the top (`bench/field_lee.R`).
#' Limits: the envelope is geometry, not a solution of the separated flow:
#' the result is sensitive to its constants and to the slopes of the DEM
#' (a DEM's facets and cell size move the onset), the speeds inside a
#' separated region are an estimate (reversed flow is not represented), and
#' the shelter is that of neutral flow. `separation = FALSE` gives the flow
#' without it.
#'
#' **Modes.** The disturbance is the gradient of a potential made of K
#' vertical modes, mode m decaying as \eqn{\exp(-\lambda_m \zeta)} with
#' height \eqn{\zeta} above the terrain; `setup` carries the \eqn{\lambda_m},
#' the modal metric, the spectral preconditioner, the forcing and the weight
#' of the surface condition (see [modal_setup()]).
#'
#' **Several winds.** With several directions or speeds (the same number
#' of each, or one of them a single value) the solves are independent and
#' run through the future framework when future.apply is installed: choose
#' sequential, multicore or cluster execution with `future::plan()`.
#' Progress is reported through progressr when it is installed (wrap the
#' call in `progressr::with_progress()`).
#'
#' **Stopping a solve.** An interrupt (Esc or Ctrl-C) stops a solve at its
#' next check, which comes every 10th iteration, so a stop takes up to ten
#' iterations. An iteration costs time in proportion to the cells of the
#' solver's domain and the number of modes: measured with the 8 modes
#' chosen for the grid, about 0.05 s on 512 x 512 cells and 0.2-0.35 s on
#' 1024 x 1024 cells (2 cores shared with other work), so a stop takes up to
#' half a second and a few seconds respectively, and four times as long
#' again on 2048 x 2048 cells.
#'
#' **Large DEMs: tiles.** One solve needs about 0.5 kB of memory per cell of
#' the solver's domain (the DEM with its margin, about 1.6 times its cells):
#' 0.8 GB for 1024 x 1024 cells, 3 GB for 2048 x 2048. A DEM whose solve would
#' need more than the memory budget (the option `pelmarok.memory_budget`,
#' in bytes; by default a quarter of the machine's memory), or any DEM
#' larger than a `tile_size` that is given, is solved in tiles:
#' \itemize{
#'   \item The solver's domain (the DEM with its regional plane taken out
#'     and its faded margin, exactly what one solve would see) is cut into
#'     square tiles of `tile_size` cells (1024 when the package tiles on its
#'     own, fewer when even such a tile would exceed the budget). Each tile
#'     is solved as a DEM of its own with a halo of `tile_halo` cells of
#'     terrain around it (by default 128 cells, or a quarter of a smaller
#'     tile). What a tile's edges disturb and the coarse level below cannot
#'     see are features shorter than a few coarse cells, whose disturbance
#'     dies out within a few of their widths, well inside 128 cells.
#'   \item A tile's solve misses the waves longer than its window and sees
#'     the window's edges; both errors are long waves. So a coarse level,
#'     the terrain low-passed and made 4 times coarser, is solved whole (or,
#'     when it is itself too large, in tiles corrected by a still coarser
#'     level), and each tile adds the difference between the coarse flow
#'     and a coarse solve of its own window, interpolated onto its cells.
#'     The flow is not linear in the terrain, so the terrain is never split
#'     into long and short waves.
#'   \item Measured on 2048 x 2048 cells of hills 80 m to 1.5 km across
#'     (10 m cells, rms slope 0.06) against one solve of the whole DEM, the
#'     10 m speed differs by 7e-5 of the background speed rms and 7e-4 at
#'     most with tiles of 512 cells, by 5e-5 and 6e-4 with tiles of 1024,
#'     and a one-cell step across a seam by at most 7e-4 (halo 128;
#'     `bench/flow_tiles.R`); a halo of 64 cells leaves 3e-3 at the seams.
#'     Tiles cost 1.5 to 2 times the processor time of one solve, and a
#'     worker needs the memory of one tile.
#'   \item Every tile is one future: `future::plan()` spreads them over
#'     local workers, a cluster or a scheduler (future.batchtools), with
#'     progress per tile, and the results are the same to the bit under
#'     every plan, number of workers and order of completion. A tile's job
#'     carries only its window of terrain and the coarse flow there.
#'   \item A raster on disk is read by windows and never whole; with
#'     `filename` the field is written band by band into a GeoTIFF.
#'     Without a field, only the tiles that hold the site or targets are
#'     solved (the coarse levels cover what they need).
#'   \item A DEM within one tile, `tile_size = Inf` and `periodic = TRUE`
#'     give one solve of the whole grid, exactly as without tiles.
#' }
#' With tiles, `iterations` and `relative_residual` are the largest among
#' the tiles of the user's grid, `surface_residual` is that of each tile's
#' own solve over its cells, and `tiling` tells how the DEM was cut.
#'
#' @references
#' Abramowitz, M. and Stegun, I. A. (1964). *Handbook of Mathematical
#' Functions*. National Bureau of Standards, Applied Mathematics Series 55;
#' sections 9.6, 9.7 and 9.9 (K0 and the Kelvin functions).
#'
#' Eaton, J. K. and Johnston, J. P. (1981). A review of research on
#' subsonic turbulent flow reattachment. *AIAA Journal* 19, 1093-1100.
#'
#' Finnigan, J. J. (1988). Air flow over complex terrain. In Steffen, W. L.
#' and Denmead, O. T. (eds.), *Flow and Transport in the Natural
#' Environment: Advances and Applications*. Springer, 183-229.
#'
#' Garratt, J. R. (1992). *The Atmospheric Boundary Layer*. Cambridge
#' University Press.
#'
#' Hunt, J. C. R., Leibovich, S. and Richards, K. J. (1988). Turbulent shear
#' flows over low hills. *Quarterly Journal of the Royal Meteorological
#' Society* 114, 1435-1470.
#'
#' Jackson, P. S. and Hunt, J. C. R. (1975). Turbulent wind flow over a low
#' hill. *Quarterly Journal of the Royal Meteorological Society* 101,
#' 929-955.
#'
#' Kaimal, J. C. and Finnigan, J. J. (1994). *Atmospheric Boundary Layer
#' Flows: Their Structure and Measurement*. Oxford University Press, ch. 5.
#'
#' Taylor, P. A. and Lee, R. J. (1984). Simple guidelines for estimating
#' wind speed variations due to small-scale topographic features.
#' *Climatological Bulletin* 18, 3-32.
#'
#' Taylor, P. A. and Teunissen, H. W. (1987). The Askervein Hill project:
#' overview and background data. *Boundary-Layer Meteorology* 39, 15-39.
#'
#' Wood, N. (1995). The onset of separation in neutral, turbulent flow over
#' hills. *Boundary-Layer Meteorology* 76, 137-164.
#'
#' @param terrain Terrain heights (metres): a numeric matrix (row 1 south,
#'   columns east) or a single-layer terra `SpatRaster`. No missing values.
#' @param setup The modal inputs, as made by [modal_setup()]. By default
#'   (`NULL`) they are chosen from the grid: scale heights from half a cell
#'   up to the domain's extent over \eqn{2\pi}, about three per decade (see
#'   [modal_setup()]). Otherwise a list with
#'   `inverse_scale` (K positive numbers), `modal_metric` and
#'   `preconditioner` (K x K matrices), `preconditioner_eigenvalues` (K
#'   positive numbers), `forcing` (K numbers) and `boundary_weight` (one
#'   non-negative number).
#' @param direction Background wind direction(s), degrees clockwise from
#'   north, where the wind comes from.
#' @param speed Background wind speed(s) at `reference_height`.
#' @param height Height above the terrain of the site sample and of the
#'   field.
#' @param site Where to sample the wind: `c(x, y)` in map coordinates, or
#'   one point (a terra `SpatVector` or sf point) in the terrain raster's
#'   coordinate reference system. The default is the centre of the grid.
#'   Ignored when `targets` is given.
#' @param targets Optional set of points: a data frame or matrix with
#'   columns `x`, `y` (map coordinates) and `height` (above the terrain),
#'   read by column name; only a matrix without column names is read by
#'   position, and it must have exactly these three columns. Or spatial
#'   points (a terra `SpatVector` or sf points) with an attribute `height`,
#'   in the terrain's coordinate reference system (others are refused, with
#'   the call that projects them). The other columns of a data frame (such
#'   as site names) and the other attributes of points follow the wind's
#'   columns in the result; a data frame's column named like one of the
#'   wind's is left out, a point attribute so named is refused.
#' @param field If `TRUE`, also return the wind over the whole grid at
#'   `height` (for [plot()][plot.modal_flow] and for writing out), and the
#'   residual of the surface condition.
#' @param cell_size Cell size of a terrain matrix in metres (default 1); a
#'   raster carries its own.
#' @param x0,y0 Map coordinates of the centre of the south-west cell of a
#'   terrain matrix (defaults `cell_size / 2`).
#' @param roughness_length Roughness length \eqn{z_0} (metres) of the
#'   background wind profile.
#' @param reference_height Height \eqn{h_{ref}} (metres) at which `speed` is
#'   given.
#' @param tolerance Relative residual at which the iteration stops. The
#'   solve fails when the residual recomputed from the solution exceeds
#'   1.01 times this. The default, 1e-4, moves the wind speed by less than
#'   2e-4 of the background speed against a fully converged solve on the
#'   terrains measured (`bench/modal_tolerance.R`), far below the model's own
#'   error, in about half the iterations of 1e-8; tighter values remain
#'   available.
#' @param max_iterations Largest number of conjugate-gradient steps.
#' @param periodic If `TRUE`, the grid is one period of a periodic landscape
#'   and is solved as it is, without plane removal or margin (see
#'   **Edges**).
#' @param surface_layer If `TRUE` (the default), the wind a mast would see,
#'   with the speed-ups of the surface layer; if `FALSE`, the pure potential
#'   flow (see **Near the ground**).
#' @param separation If `TRUE` (the default), the lee of slopes steeper than
#'   0.2 is sheltered by a separation envelope, per wind; if `FALSE`, the
#'   flow is the same up and down the wind (see **Lee shelter**).
#' @param tile_size Side of a tile's core in cells (at least 64, rounded up
#'   to a multiple of 4), `Inf` for one solve whatever the DEM's size, or
#'   `NULL` (the default) for tiles of 1024 cells only when one solve would
#'   exceed the memory budget (see **Large DEMs: tiles**).
#' @param tile_halo Cells of terrain around a tile's core that its solve
#'   sees (at least 8, rounded up to a multiple of 4); by default 128, or a
#'   quarter of a `tile_size` under 512.
#' @param filename With `field = TRUE`, a GeoTIFF file (`.tif`) to write the
#'   field to, band by band: four layers `u`, `v`, `w`, `speed` per wind
#'   (numbered `u_1`, `v_1`, ... for several winds), as 8-byte floats. The
#'   result's fields are then file-backed `SpatRaster`s. A matrix terrain
#'   gets a raster without a coordinate reference system.
#' @param overwrite If `TRUE`, replace a file of that name.
#' @return For one wind, an object of class `"modal_flow"`: a list with
#'   \describe{
#'     \item{`iterations`, `relative_residual`}{of the solve;}
#'     \item{`wind`}{for a site, a named vector `u`, `v`, `w`, `speed`; for
#'       targets, a data frame with columns `x`, `y`, `height`, `u`, `v`,
#'       `w`, `speed`, followed by the other columns of a data frame or
#'       the other attributes of points;}
#'     \item{`boundary_rms`, `boundary_max`}{root mean square and largest
#'       magnitude over the grid of the disturbance's velocity along the
#'       upward surface normal at the surface (site samples of the
#'       potential flow, `surface_layer = FALSE`, only; else `NA`). The
#'       surface condition drives it toward the climb of the
#'       background wind over the slopes, so it measures how much the
#'       terrain lifts the flow, not an error;}
#'     \item{`field`}{with `field = TRUE`, the wind at `height` over the
#'       grid: a list of matrices `u`, `v`, `w`, `speed` (row 1 south), or a
#'       `SpatRaster` with those four layers for raster terrain;}
#'     \item{`surface_residual`}{with `field = TRUE`, root mean square and
#'       largest magnitude of the total wind's component along the surface
#'       normal just above the surface: what is left of the flow through
#'       the ground;}
#'     \item{`tiling`}{for a tiled solve only: the tile `size` and `halo`,
#'       the coarsening `factor`, the `levels` (rows, columns and cell size
#'       of each, the user's first), the number of `tiles` solved on the
#'       user's grid, and the domain of a full tile's solve;}
#'   }
#'   and the inputs that produced them. For several winds, a list of such
#'   objects of class `"modal_flow_list"`.
#' @seealso [modal_setup()], [plot.modal_flow()], [modal_operator_test()]
#' @export
#' @examples
#' # a Gaussian hill 30 m high on a 40 x 40 grid of 10 m cells
#' xy <- expand.grid(x = 1:40, y = 1:40)
#' hill <- matrix(30 * exp(-((xy$x - 20.5)^2 + (xy$y - 20.5)^2) / 40), 40, 40)
#' # wind from the west, sampled 10 m above the crest
#' modal_flow(hill, direction = 270, speed = 5, cell_size = 10, site = c(200, 200))
#'
#' # four winds at two points on the hill's flanks
#' sites <- data.frame(x = c(150, 250), y = c(200, 200), height = 10)
#' modal_flow(hill, direction = c(0, 90, 180, 270), speed = 5, cell_size = 10,
#'            targets = sites)
modal_flow <- function(terrain, setup = NULL, direction = 270, speed = 5, height = 10,
                       site = NULL, targets = NULL, field = FALSE, cell_size = NULL,
                       x0 = NULL, y0 = NULL, roughness_length = 0.03, reference_height = 10,
                       tolerance = 1e-4, max_iterations = 1000L, periodic = FALSE,
                       surface_layer = TRUE, separation = TRUE, tile_size = NULL,
                       tile_halo = NULL, filename = NULL, overwrite = FALSE) {
  args <- flow_arguments(terrain, setup, direction, speed, height, field, cell_size, x0, y0,
                         roughness_length, reference_height, tolerance, max_iterations,
                         periodic, surface_layer, separation, tile_size, tile_halo)
  check_output_file(filename, overwrite, field)
  if (!is.null(targets)) {
    check_target_heights(targets, roughness_length, raster = if (is_spat_raster(terrain)) terrain)
  }
  flows <- if (is.null(args$tiling)) {
    flow_field_output(whole_modal_flow(args, site, targets, field), args$source, filename,
                      overwrite)
  } else {
    tiled_modal_flow(args, site, targets, field, filename, overwrite)
  }
  if (length(flows) == 1) flows[[1]] else structure(flows, class = "modal_flow_list")
}

# flow_arguments() for a call with modal_flow()'s arguments (wind_map()
# checks its flow's arguments this way before it solves).
modal_flow_arguments <- function() {
  flow_arguments(terrain, setup, direction, speed, height, field, cell_size, x0, y0,
                 roughness_length, reference_height, tolerance, max_iterations,
                 periodic, surface_layer, separation, tile_size, tile_halo)
}
formals(modal_flow_arguments) <- formals(modal_flow)

# Every argument of a flow checked, before anything is read or solved: the
# terrain's geometry (a raster's values are not read yet), the winds, the
# solver's inputs and how the terrain will be solved (`tiling`, NULL for one
# solve of the whole domain).
flow_arguments <- function(terrain, setup, direction, speed, height, field, cell_size, x0, y0,
                           roughness_length, reference_height, tolerance, max_iterations,
                           periodic, surface_layer, separation, tile_size, tile_halo) {
  source <- terrain_source(terrain, cell_size, x0, y0)
  check_numeric(direction, "direction", finite = TRUE)
  check_direction_range(direction)
  check_numeric(speed, "speed", finite = TRUE)
  if (length(direction) == 0) stop_arg("direction", "must have at least one value")
  if (length(speed) == 0) stop_arg("speed", "must have at least one value")
  if (any(speed < 0)) stop_arg("speed", "must not be negative")
  check_scalar(height, "height", min = 0, strict = TRUE)
  check_scalar(roughness_length, "roughness_length", min = 0, strict = TRUE)
  check_scalar(reference_height, "reference_height", min = 0, strict = TRUE)
  check_scalar(tolerance, "tolerance", min = 0, strict = TRUE)
  check_count(max_iterations, "max_iterations", min = 1)
  check_flag(field, "field")
  check_flag(periodic, "periodic")
  check_flag(surface_layer, "surface_layer")
  check_flag(separation, "separation")
  check_flow_parameters(source, speed, height, roughness_length, reference_height)
  tiling <- flow_tiling(grid_dims(source), source$dx, tile_size, tile_halo, periodic)
  if (is.null(tiling)) {
    # One solve reads the terrain whole (a raster only now) and checks it
    # before the setup, as it always has; tiles check it band by band.
    source <- source_grid(source)
    check_terrain_range(source)
    warn_if_resampled(resampled_evidence(source$values), source$dx)
  }
  if (!is.null(setup)) setup <- check_modal_setup(setup)
  n_winds <- recycled_length(direction, speed, "direction", "speed")
  winds <- data.frame(direction = rep_len(as.double(direction), n_winds),
                      speed = rep_len(as.double(speed), n_winds))
  inputs <- list(setup = setup, height = height, roughness_length = roughness_length,
                 reference_height = reference_height, tolerance = tolerance,
                 max_iterations = max_iterations, periodic = periodic,
                 surface_layer = surface_layer, separation = separation)
  list(source = source, tiling = tiling, winds = winds, inputs = inputs, height = height)
}

# One solve of the whole domain per wind.
whole_modal_flow <- function(args, site, targets, field) {
  grid <- args$source
  domain <- terrain_domain(grid, args$inputs$periodic)
  inputs <- args$inputs
  if (is.null(inputs$setup)) inputs$setup <- domain_setup(domain)
  request <- flow_request(grid, domain, site, targets, args$height, field)
  # Workers get the grid without its raster: a SpatRaster holds a pointer
  # that does not travel to other processes.
  plain <- grid
  plain$raster <- NULL
  plain$dims <- NULL
  pelmarok_lapply(seq_len(nrow(args$winds)), modal_flow_one, grid = plain, domain = domain,
                  winds = args$winds, inputs = inputs, request = request)
}

#' @export
print.modal_flow <- function(x, digits = 4, ...) {
  dims <- flow_dims(x)
  cat(sprintf("Modal flow: %d mode%s on a %d x %d grid of %s m cells\n", x$n_modes,
              if (x$n_modes == 1) "" else "s", dims[1], dims[2], format(x$grid$dx)))
  if (!is.null(x$tiling)) {
    print_tiling(x$tiling)
  } else if (!isTRUE(x$inputs$periodic)) {
    cat(sprintf("Solved on a %d x %d periodic domain: regional plane removed, margin faded\n",
                x$domain_shape[1], x$domain_shape[2]))
  }
  cat(sprintf("Background wind %s from %s degrees; %d iteration%s, relative residual %s\n",
              format(x$speed, digits = digits), format(x$direction, digits = digits),
              x$iterations, if (x$iterations == 1) "" else "s",
              format(x$relative_residual, digits = 3)))
  cat(if (isTRUE(x$inputs$surface_layer)) {
    "Wind as a mast sees it: potential flow with the surface layer's speed-ups\n"
  } else {
    "Potential flow, without the surface layer's speed-ups\n"
  })
  if (is.data.frame(x$wind)) {
    cat(sprintf("Wind at %d target%s:\n", nrow(x$wind), if (nrow(x$wind) == 1) "" else "s"))
    shown <- utils::head(x$wind, 10)
    shown[4:7] <- zap_rounding(shown[4:7])
    print(shown, digits = digits, row.names = FALSE)
    if (nrow(x$wind) > 10) cat(sprintf("... and %d more\n", nrow(x$wind) - 10))
  } else {
    cat(sprintf("Wind at (%s, %s), %s m above the terrain:\n", format(x$site[["x"]]),
                format(x$site[["y"]]), format(x$height)))
    print(zap_rounding(x$wind), digits = digits)
  }
  if (!is.na(x$boundary_rms)) {
    cat(sprintf("Normal velocity at the surface: rms %s, max %s\n",
                format(x$boundary_rms, digits = 3), format(x$boundary_max, digits = 3)))
  }
  if (!is.null(x$surface_residual)) {
    cat(sprintf("Flow through the surface: rms %s, max %s\n",
                format(x$surface_residual[["rms"]], digits = 3),
                format(x$surface_residual[["max"]], digits = 3)))
  }
  if (!is.null(x$field)) cat("Wind field over the grid: see plot()\n")
  invisible(x)
}

#' @export
print.modal_flow_list <- function(x, digits = 4, ...) {
  if (length(x) == 0) {
    cat("Modal flow for 0 background winds\n")
    return(invisible(x))
  }
  first <- x[[1]]
  dims <- flow_dims(first)
  cat(sprintf("Modal flow for %d background winds: %d mode%s on a %d x %d grid of %s m cells\n",
              length(x), first$n_modes, if (first$n_modes == 1) "" else "s",
              dims[1], dims[2], format(first$grid$dx)))
  if (!is.null(first$tiling)) print_tiling(first$tiling)
  rows <- lapply(x, function(flow) {
    wind <- if (is.data.frame(flow$wind)) flow$wind[1, c("u", "v", "w", "speed")] else flow$wind
    data.frame(direction = flow$direction, speed = flow$speed, iterations = flow$iterations,
               u = wind[["u"]], v = wind[["v"]], w = wind[["w"]], wind_speed = wind[["speed"]])
  })
  table <- do.call(rbind, rows)
  table[4:7] <- zap_rounding(table[4:7])
  cat(if (is.data.frame(first$wind)) "Wind at the first target:\n" else "Wind at the site:\n")
  print(table, digits = digits, row.names = FALSE)
  invisible(x)
}

print_tiling <- function(t) {
  cat(sprintf(paste("Solved in %d tile%s of %d x %d cells with a halo of %d, corrected by",
                    "%d coarser level%s (cells of %s m)\n"),
              t$tiles, if (t$tiles == 1) "" else "s", t$size, t$size, t$halo,
              nrow(t$levels) - 1L, if (nrow(t$levels) == 2) "" else "s",
              paste(format(t$levels[-1, 3]), collapse = ", ")))
}

# Rows and columns of a flow's terrain (a tiled flow of a raster on disk
# does not keep the terrain).
flow_dims <- function(x) if (is.null(x$terrain)) x$dims else dim(x$terrain)

# Wind components that are zero up to rounding (a cross-wind on a line of
# symmetry, say) print as 0 rather than as 1e-16.
zap_rounding <- function(winds) {
  scale <- max(abs(unlist(winds)), 0)
  zap <- function(v) replace(v, abs(v) < 1e-12 * scale, 0)
  if (is.list(winds)) winds[] <- lapply(winds, zap) else winds <- zap(winds)
  winds
}
