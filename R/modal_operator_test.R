#' Apply the modal operator and the preconditioner to a field
#'
#' A window on the solver's two building blocks: the modal operator
#' \eqn{A} and the spectral preconditioner, each applied once to the given
#' modal field, on the grid and with the modal inputs of a solve. Useful for
#' checking modal inputs: with an exact preconditioner, applying one after
#' the other returns the field.
#'
#' @inheritParams modal_flow
#' @param x The modal field: an array of dimension `c(nrow, ncol, K)` (grid
#'   rows south first, as the terrain matrix; one slice per mode), or a
#'   plain vector of length `K * nrow * ncol` in the solver's own order
#'   (mode by mode, each mode row by row from the south, columns running
#'   fastest).
#' @return A list with `apply` (\eqn{A x}) and `precondition` (the
#'   preconditioner applied to `x`), each in the form `x` was given in.
#' @seealso [modal_flow()]
#' @export
#' @examples
#' setup <- modal_setup(n_modes = 2)
#' flat <- matrix(0, 8, 8)
#' x <- array(rnorm(128), c(8, 8, 2))
#' out <- modal_operator_test(flat, setup, x, cell_size = 10)
#' # on flat terrain the preconditioner is the operator's exact inverse
#' back <- modal_operator_test(flat, setup, out$apply, cell_size = 10)$precondition
#' max(abs(back - x))
modal_operator_test <- function(terrain, setup, x, cell_size = NULL) {
  grid <- modal_grid(terrain, cell_size, NULL, NULL)
  setup <- check_modal_setup(setup)
  shape <- c(dim(grid$values), length(setup$inverse_scale))
  if (!is.numeric(x) && !is.logical(x)) stop_arg("x", "must be numeric")
  if (length(x) != prod(shape)) {
    stop_arg("x", sprintf("must have %s values (%d x %d cells x %d modes), not %d",
                          format(prod(shape)), shape[1], shape[2], shape[3], length(x)))
  }
  as_array <- !is.null(dim(x))
  if (as_array && !identical(as.integer(dim(x)), as.integer(shape))) {
    stop_arg("x", sprintf("must be an array of dimension c(%d, %d, %d)", shape[1], shape[2], shape[3]))
  }
  vector <- if (as_array) modal_vector(x) else as.double(x)
  out <- modal_call(terrain_vector(grid), dim(grid$values), grid$dx, setup, wind = c(0, 0), roughness_length = 0.03, reference_height = 10,
                    tolerance = 1, max_iterations = 1L, sample_height = 10,
                    sample_row = 0, sample_col = 0, test_vector = vector)
  if (as_array) out <- lapply(out, modal_array, shape = shape)
  out
}
