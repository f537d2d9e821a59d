#' Modal inputs from scale heights
#'
#' Builds the inputs of the modal flow solver ([modal_flow()]) from a few
#' physically meaningful numbers: the heights over which the vertical modes
#' decay and the weight of the surface condition.
#'
#' **Modes.** Mode \eqn{m} of the flow's potential decays with height
#' \eqn{\zeta} above the terrain as \eqn{\exp(-\lambda_m \zeta)}, with
#' \eqn{\lambda_m = 1 / h_m} for the scale height \eqn{h_m}. Over flat
#' ground a terrain feature of horizontal wavelength \eqn{L} disturbs the
#' flow up to a height of about \eqn{L / (2\pi)}, so the scale heights should
#' span the features that matter: from a few cell sizes up to the size of
#' the hills. Geometric spacing covers that range evenly on a log scale,
#' with the same relative resolution for small and large features, which is
#' why the default places `n_modes` scale heights geometrically between
#' `min_height` and `max_height`.
#'
#' **Metric.** The modal metric is the Gram matrix of the modes,
#' \eqn{M_{ij} = \int_0^\infty e^{-\lambda_i \zeta} e^{-\lambda_j \zeta}
#' d\zeta = 1 / (\lambda_i + \lambda_j)}, which makes the solver's operator
#' the gradient of the flow's kinetic energy integrated over height.
#'
#' **How many modes.** The modes are the only vertical structure the flow
#' can take, so more modes meet the surface condition more closely. On a
#' Gaussian hill 30 m high and 45 m wide (10 m cells, 5 m/s) the flow left
#' through the ground has a root mean square of 0.36, 0.11, 0.014 and
#' 0.0006 m/s with 2, 3, 5 and 8 modes between 5 and 200 m. The cost of an
#' iteration grows about in proportion to the number of modes.
#'
#' **Surface condition and forcing.** The flow must follow the terrain: at
#' the surface the disturbance's velocity along the upward surface normal
#' must equal the climb \eqn{U \cdot s / g} of the background wind \eqn{U}
#' over the slope \eqn{s} (\eqn{g = \sqrt{1 + |s|^2}}). Potential flow with
#' that condition minimises the kinetic energy minus the flux term
#' \eqn{\sum (U \cdot s) \phi} over the surface, and that flux term is a
#' forcing of 1 for every mode. On top of it the solver can add the penalty
#' \eqn{\frac{1}{2} \beta \sum (b - U \cdot s)^2} on the normal
#' velocity \eqn{b}; linearised on gentle slopes its forcing is
#' \eqn{\beta \lambda_m}, so the default forcing is
#' \eqn{f_m = 1 + \beta \lambda_m}. \eqn{\beta} (`boundary_weight`, a
#' length in metres) tightens the surface condition beyond what the modes
#' resolve on their own, but the solver's right-hand side carries only the
#' part of the penalty that is linear in the slope: the rest grows with
#' \eqn{\beta |s|^2} and spoils the flow above the surface. Keep
#' \eqn{\beta |s|^2} well below 1 (a few metres at most on gentle terrain,
#' 0 on steep terrain, the default). The forcing \eqn{\beta \lambda_m}
#' alone, without the flux term, makes the energy favour the fastest-decaying
#' mode and leaves almost no flow disturbance above the lowest scale height.
#'
#' **Preconditioner.** Over flat ground the operator's Fourier symbol at
#' wavenumber \eqn{k} is \eqn{M s(k)^2 + \Lambda M \Lambda + \beta \lambda
#' \lambda^T}, with \eqn{s(k)^2} the symbol of the squared central
#' differences. With the generalised eigenvectors \eqn{W} of
#' \eqn{(\Lambda M \Lambda + \beta \lambda \lambda^T) w = e M w}, scaled to
#' \eqn{W^T M W = I}, the preconditioner \eqn{W^T} with eigenvalues \eqn{e}
#' is that operator's exact inverse; over real terrain it is a close
#' approximation, and the slopes decide how many iterations the solver
#' needs.
#'
#' **Modes from the grid.** With `terrain` (and `cell_size` for a matrix)
#' the scale heights are chosen from the grid that [modal_flow()] solves on,
#' as it does when called without a setup: geometrically spaced from half a
#' cell, the height to which the shortest features a grid resolves disturb
#' the flow, up to the extent of the solver's domain over \eqn{2\pi}, that
#' of its longest wavelength, with about three modes per decade (6 modes on
#' a 128-cell grid, 8 to 9 on 512 to 1024 cells). Against exact potential
#' flow this keeps hills, ridges and hilly terrain at 0.2-2 % rms at 10 m
#' for features ten or more cells across; a fixed range misses the features
#' it does not span (a kilometre-wide hill on 50 m cells came out 31 % off
#' with 5 modes from 5 to 200 m). The cost of an iteration grows about in
#' proportion to the number of modes; the number of iterations depends on
#' the slopes, not on the modes.
#'
#' @param n_modes Number of vertical modes.
#' @param min_height,max_height Smallest and largest scale height (metres),
#'   used when `scale_heights` is not given.
#' @param scale_heights Scale heights of the modes (metres); overrides
#'   `n_modes`, `min_height` and `max_height`.
#' @param boundary_weight Weight \eqn{\beta} of the surface penalty, a
#'   length in metres (default 0: the surface condition comes from the flux
#'   term alone).
#' @param forcing Forcing coefficient per mode; by default
#'   \eqn{1 + \beta \lambda_m}.
#' @param terrain Optional terrain (a matrix with row 1 south, or a terra
#'   `SpatRaster`) whose grid chooses the scale heights (see **Modes from
#'   the grid**); then `n_modes`, `min_height`, `max_height` and
#'   `scale_heights` are not given.
#' @param cell_size Cell size in metres of a terrain matrix.
#' @param periodic As in [modal_flow()]: whether the terrain is solved as
#'   one period of a periodic landscape, without the margin that a
#'   non-periodic grid gets (which makes the domain larger).
#' @return An object of class `"modal_setup"`: a list with `inverse_scale`,
#'   `modal_metric` (K x K), `preconditioner` (K x K),
#'   `preconditioner_eigenvalues`, `forcing`, `boundary_weight` and
#'   `scale_heights`.
#' @seealso [modal_flow()], [modal_operator_test()]
#' @export
#' @examples
#' setup <- modal_setup(n_modes = 3, min_height = 10, max_height = 300)
#' setup
#' # the preconditioner diagonalises the metric: W^T M W = I
#' W <- t(setup$preconditioner)
#' round(t(W) %*% setup$modal_metric %*% W, 12)
#'
#' # the modes modal_flow() would choose for the volcano on 10 m cells
#' modal_setup(terrain = maunga_whau()$terrain, cell_size = 10)
modal_setup <- function(n_modes = 5, min_height = 5, max_height = 200, scale_heights = NULL,
                        boundary_weight = 0, forcing = NULL, terrain = NULL, cell_size = NULL,
                        periodic = FALSE) {
  if (!is.null(terrain)) {
    if (!missing(n_modes) || !missing(min_height) || !missing(max_height) ||
        !is.null(scale_heights)) {
      stop_arg("terrain", "chooses the scale heights from the grid",
               hint = paste("Give either `terrain` (with `cell_size` for a matrix) or",
                            "`n_modes`, `min_height`, `max_height` or `scale_heights`, not both."))
    }
    check_flag(periodic, "periodic")
    grid <- modal_grid(terrain, cell_size, NULL, NULL)
    shape <- domain_shape(nrow(grid$values), ncol(grid$values), periodic)
    scale_heights <- grid_scale_heights(shape[1], shape[2], grid$dx)
  } else if (!is.null(cell_size)) {
    stop_arg("cell_size", "is the cell size of `terrain`, which is not given",
             hint = "Give `terrain` too, or leave `cell_size` out.")
  }
  given_heights <- !is.null(scale_heights)
  if (is.null(scale_heights)) {
    check_count(n_modes, "n_modes", min = 1)
    check_scalar(min_height, "min_height", min = 0, strict = TRUE)
    check_scalar(max_height, "max_height", min = min_height)
    scale_heights <- exp(seq(log(min_height), log(max_height), length.out = n_modes))
  } else {
    check_numeric(scale_heights, "scale_heights", finite = TRUE)
    if (length(scale_heights) < 1 || any(scale_heights <= 0)) {
      stop_arg("scale_heights", "must be one or more positive heights")
    }
    if (anyDuplicated(scale_heights)) {
      stop_arg("scale_heights", "must be distinct: two equal modes are one mode")
    }
  }
  check_scalar(boundary_weight, "boundary_weight", min = 0)
  if (boundary_weight > 1e6) {
    stop_arg("boundary_weight", sprintf("is %s m, beyond any use", format(boundary_weight)),
             hint = "It is a length in metres: a few metres at most on gentle terrain, 0 on steep terrain.")
  }
  if (given_heights) {
    check_scale_height_range(scale_heights, if (is.null(terrain)) "scale_heights" else "terrain")
  } else {
    check_scale_height_range(min_height, "min_height")
    check_scale_height_range(max_height, "max_height")
  }
  basis <- mode_basis(scale_heights, boundary_weight)
  if (is.null(basis)) {
    refuse_modes(scale_heights, boundary_weight, range = if (!given_heights) list(
      n_modes = n_modes, min_height = min_height, max_height = max_height))
  }
  lambda <- basis$lambda
  k <- length(lambda)
  metric <- basis$metric
  W <- basis$W
  eig <- list(values = basis$eigenvalues)
  if (is.null(forcing)) forcing <- 1 + boundary_weight * lambda
  check_numeric(forcing, "forcing", len = k, finite = TRUE)
  structure(list(inverse_scale = lambda, modal_metric = metric, preconditioner = t(W),
                 preconditioner_eigenvalues = eig$values, forcing = as.double(forcing),
                 boundary_weight = boundary_weight, scale_heights = scale_heights),
            class = "modal_setup")
}

#' @export
print.modal_setup <- function(x, digits = 3, ...) {
  cat(sprintf("Modal setup: %d mode%s, scale heights %s m\n", length(x$scale_heights),
              if (length(x$scale_heights) == 1) "" else "s",
              paste(format(x$scale_heights, digits = digits), collapse = ", ")))
  cat(sprintf("Boundary weight %s m; forcing %s\n", format(x$boundary_weight, digits = digits),
              paste(format(x$forcing, digits = digits), collapse = ", ")))
  invisible(x)
}
