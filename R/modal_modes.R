# The vertical modes of a setup, and the setups the solver cannot use.
#
# The modes' Gram matrix 1 / (lambda_i + lambda_j) is a Cauchy matrix: the
# closer two scale heights, or the more of them in a range, the closer it
# is to singular. Past a point its Cholesky factor fails or is so inexact
# that the preconditioner no longer satisfies W^T M W = I, and the solver
# then fails (non-positive curvature, or a residual that does not fall).
# Such setups are refused here, by name, instead of in the solve.

# Scale heights outside this range (metres) are no terrain's: their decay
# rates overflow the solver's products long before they could matter.
mode_height_range <- c(1e-3, 1e7)

# Largest departure of W^T M W from the identity that still leaves the
# preconditioner exact enough: 16 modes from 5 to 200 m give 1e-4, and the
# first setups whose solves fail give 1e-2 and more.
mode_basis_tolerance <- 1e-3

# Metric, preconditioner vectors W (columns) and eigenvalues of the modes,
# or NULL when the modes are too close to one another to be told apart.
mode_basis <- function(scale_heights, boundary_weight) {
  lambda <- 1 / scale_heights
  k <- length(lambda)
  metric <- 1 / outer(lambda, lambda, "+")
  coupling <- diag(lambda, k) %*% metric %*% diag(lambda, k) +
    boundary_weight * outer(lambda, lambda)
  # Generalised symmetric eigenproblem through the Cholesky factor of M:
  # with M = R^T R and w = R^-1 v, (R^-T B R^-1) v = e v and W^T M W = I.
  R <- tryCatch(chol(metric), error = function(e) NULL)
  if (is.null(R)) return(NULL)
  R_inv <- backsolve(R, diag(k))
  reduced <- t(R_inv) %*% coupling %*% R_inv
  eig <- eigen((reduced + t(reduced)) / 2, symmetric = TRUE)
  W <- R_inv %*% eig$vectors
  departure <- max(abs(t(W) %*% metric %*% W - diag(k)))
  if (!is.finite(departure) || departure > mode_basis_tolerance ||
      !all(is.finite(eig$values)) || any(eig$values <= 0)) {
    return(NULL)
  }
  list(lambda = lambda, metric = metric, W = W, eigenvalues = eig$values)
}

check_scale_height_range <- function(heights, arg) {
  low <- mode_height_range[1]
  high <- mode_height_range[2]
  if (any(heights < low | heights > high)) {
    bad <- heights[heights < low | heights > high][1]
    stop_arg(arg, sprintf("gives a scale height of %s m, outside %s to %s m", format(bad),
                          format(low), format(high)),
             hint = "Scale heights are metres above the terrain: from about half a cell to the size of the hills.")
  }
  invisible(heights)
}

# Refuses modes that mode_basis() could not separate, saying which: for a
# geometric range, how many modes it holds at most; for given heights, the
# closest pair.
refuse_modes <- function(scale_heights, boundary_weight, range = NULL) {
  if (!is.null(range)) {
    fits <- 0L
    for (n in seq_len(range$n_modes - 1L)) {
      heights <- exp(seq(log(range$min_height), log(range$max_height), length.out = n))
      if (is.null(mode_basis(heights, boundary_weight))) break
      fits <- n
    }
    stop_arg("n_modes", sprintf(
      "asks for %d modes between %s and %s m, too many to tell apart: neighbouring scale heights would differ by a factor of only %s",
      range$n_modes, format(range$min_height), format(range$max_height),
      format((range$max_height / range$min_height)^(1 / (range$n_modes - 1)), digits = 4)),
      hint = sprintf("Use at most %d modes over this range, or widen it (about three modes per decade of height is plenty).",
                     fits))
  }
  sorted <- sort(scale_heights)
  ratios <- sorted[-1] / sorted[-length(sorted)]
  i <- which.min(ratios)
  stop_arg("scale_heights", sprintf(
    "has %d modes that are too close to tell apart: the closest, %s and %s m, differ by only %s%%",
    length(sorted), format(sorted[i], digits = 10), format(sorted[i + 1], digits = 10),
    format(100 * (ratios[i] - 1), digits = 3)),
    hint = "Drop one of each close pair; scale heights about a factor of two apart (three per decade) are plenty.")
}
