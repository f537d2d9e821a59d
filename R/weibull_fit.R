# Weibull fits of wind speeds: the moment method of wind-resource practice
# and maximum likelihood, for exact speeds or for speeds known only to lie
# in intervals (histogram bins, or values rounded to a resolution).
#
# A sample is either `list(x = speeds)` (exact, all > 0) or
# `list(lower = , upper = , count = )` (intervals with weights; speeds are
# taken as spread uniformly over each interval). Every fit returns
# c(A = , k = ), NA where the sample cannot be fitted (fewer than two
# distinct speeds, or no root of the fitting equation).

# Shape parameters outside this range are not wind: the fit reports NA.
weibull_k_range <- c(0.05, 50)

weibull_fit <- function(sample, method) {
  if (sample_size(sample) <= 0 || !sample_spread(sample)) return(c(A = NA_real_, k = NA_real_))
  switch(method,
         moments = weibull_fit_moments(sample),
         ml = if (is.null(sample$x)) weibull_fit_ml_binned(sample) else weibull_fit_ml(sample$x))
}

sample_size <- function(sample) {
  if (is.null(sample$x)) sum(sample$count) else length(sample$x)
}

# Whether the sample has more than one distinct speed (an interval of
# positive width counts as a spread).
sample_spread <- function(sample) {
  if (!is.null(sample$x)) return(length(sample$x) > 1 && any(sample$x != sample$x[1]))
  used <- sample$count > 0
  any(sample$upper[used] > sample$lower[used]) ||
    length(unique(sample$upper[used])) > 1
}

# The moments a moment fit keeps: the mean speed, the mean cube and the
# share of speeds above the mean. For intervals, speeds are uniform over
# each interval: its mean cube is (b^4 - a^4) / (4 (b - a)), and the share
# above the mean is counted in proportion to the part of the interval above
# it.
sample_moments <- function(sample) {
  if (!is.null(sample$x)) {
    x <- sample$x
    n <- length(x)
    mean <- sum(x) / n
    return(c(mean = mean, cube = sum(x^3) / n, above = sum(x > mean) / n))
  }
  a <- sample$lower
  b <- sample$upper
  w <- sample$count
  n <- sum(w)
  width <- b - a
  point <- width == 0
  cube <- ifelse(point, b^3, (b^4 - a^4) / (4 * ifelse(point, 1, width)))
  mean <- sum(w * (a + b) / 2) / n
  above <- ifelse(point, as.numeric(b > mean),
                  pmin(pmax((b - mean) / ifelse(point, 1, width), 0), 1))
  c(mean = mean, cube = sum(w * cube) / n, above = sum(w * above) / n)
}

# The moment method: the Weibull whose mean cube (hence power density) is
# the sample's and whose probability of exceeding the sample's mean speed is
# the sample's share above it. With A = (m3 / Gamma(1 + 3/k))^(1/3), the
# second condition exp(-(mean / A)^k) = share is one equation in k:
#   k log(mean / m3^(1/3)) + (k / 3) log Gamma(1 + 3/k) = log(-log(share)).
# Its left side runs from +Inf (k -> 0) to -Inf (k -> Inf), so a root exists
# whenever 0 < share < 1.
weibull_fit_moments <- function(sample) {
  m <- sample_moments(sample)
  if (!(m[["above"]] > 0 && m[["above"]] < 1) || !(m[["mean"]] > 0)) {
    return(c(A = NA_real_, k = NA_real_))
  }
  ratio <- log(m[["mean"]]) - log(m[["cube"]]) / 3
  target <- log(-log(m[["above"]]))
  equation <- function(log_k) {
    k <- exp(log_k)
    k * ratio + k / 3 * lgamma(1 + 3 / k) - target
  }
  k <- solve_log_k(equation)
  if (is.na(k)) return(c(A = NA_real_, k = NA_real_))
  c(A = exp((log(m[["cube"]]) - lgamma(1 + 3 / k)) / 3), k = k)
}

# Maximum likelihood for exact speeds: k solves
#   sum(x^k log x) / sum(x^k) - 1 / k - mean(log x) = 0
# (increasing in k), and A = mean(x^k)^(1/k). Speeds are scaled by their
# largest first, so x^k neither overflows nor underflows for large k.
weibull_fit_ml <- function(x) {
  top <- max(x)
  y <- x / top
  log_y <- log(y)
  mean_log <- sum(log_y) / length(y)
  equation <- function(log_k) {
    k <- exp(log_k)
    p <- y^k
    sum(p * log_y) / sum(p) - 1 / k - mean_log
  }
  k <- solve_log_k(equation)
  if (is.na(k)) return(c(A = NA_real_, k = NA_real_))
  c(A = top * (sum(y^k) / length(y))^(1 / k), k = k)
}

# Maximum likelihood for speeds known to intervals: the probability of
# each interval under the Weibull, F(b) - F(a), with the count as weight
# (an interval of zero width contributes the density). Maximised over
# (log A, log k) from the moment fit.
weibull_fit_ml_binned <- function(sample) {
  start <- weibull_fit_moments(sample)
  if (anyNA(start)) return(start)
  a <- sample$lower
  b <- sample$upper
  w <- sample$count
  point <- b == a
  objective <- function(par) {
    A <- exp(par[1])
    k <- exp(par[2])
    # survival at both ends: exp(-(a/A)^k) - exp(-(b/A)^k), kept accurate
    # in the far tail by factoring out the lower survival
    sa <- (a / A)^k
    sb <- (b / A)^k
    log_p <- ifelse(point,
                    log(k / A) + (k - 1) * log(pmax(b, .Machine$double.xmin) / A) - sb,
                    -sa + log(-expm1(sa - sb)))
    -sum(w * log_p)
  }
  fit <- stats::optim(log(unname(start)), objective, method = "BFGS",
                      control = list(reltol = 1e-14, maxit = 500))
  if (fit$convergence != 0 || !all(is.finite(fit$par))) return(c(A = NA_real_, k = NA_real_))
  k <- exp(fit$par[2])
  if (k < weibull_k_range[1] || k > weibull_k_range[2]) return(c(A = NA_real_, k = NA_real_))
  c(A = exp(fit$par[1]), k = k)
}

# The root in k of `equation` (a function of log k) within the range of
# shapes, or NA when it has none there.
solve_log_k <- function(equation) {
  ends <- log(weibull_k_range)
  values <- c(equation(ends[1]), equation(ends[2]))
  if (!all(is.finite(values)) || values[1] * values[2] > 0) return(NA_real_)
  exp(stats::uniroot(equation, ends, f.lower = values[1], f.upper = values[2],
                     tol = 1e-13, maxiter = 200)$root)
}

# Weibull mean speed and mean cube of speed.
weibull_mean <- function(A, k) A * gamma(1 + 1 / k)
weibull_cube <- function(A, k) A^3 * gamma(1 + 3 / k)

# The moment fit for many samples at once (the cells of a map), from their
# mean speeds, mean cubes and shares above the mean: the same equation in
# k as weibull_fit_moments(), solved by Newton's method on log k from
# `start` (k, one per sample), kept inside a bracket that bisection
# narrows, so each sample converges whatever its start. NA where a sample
# has no fit.
weibull_fit_moments_many <- function(mean, cube, above, start = rep(2, length(mean))) {
  k <- rep(NA_real_, length(mean))
  ok <- which(is.finite(mean) & is.finite(cube) & is.finite(above) & mean > 0 & above > 0 &
                above < 1)
  ratio <- log(mean[ok]) - log(cube[ok]) / 3
  target <- log(-log(above[ok]))
  # the equation at the ends of the range of shapes, where its log-gamma
  # is the same for every sample
  ends <- log(weibull_k_range)
  at_end <- function(t) {
    kk <- exp(t)
    kk * ratio + kk / 3 * lgamma(1 + 3 / kk) - target
  }
  f_low <- at_end(ends[1])
  f_high <- at_end(ends[2])
  bracketed <- which(is.finite(f_low) & is.finite(f_high) & f_low * f_high <= 0)
  # the equation and its derivative in log k, sharing one log-gamma
  newton <- function(t, ratio, target) {
    kk <- exp(t)
    log_gamma <- lgamma(1 + 3 / kk)
    f <- kk * ratio + kk / 3 * log_gamma - target
    list(f = f, step = f / (kk * (ratio + log_gamma / 3 - digamma(1 + 3 / kk) / kk)))
  }
  solved <- newton_bracketed(newton, log(pmin(pmax(start[ok][bracketed], weibull_k_range[1]),
                                               weibull_k_range[2])),
                             ends, sign(f_low[bracketed]),
                             list(ratio = ratio[bracketed], target = target[bracketed]))
  k[ok[bracketed]] <- exp(solved)
  A <- exp((log(cube) - lgamma(1 + 3 / k)) / 3)
  A[is.na(k)] <- NA_real_
  list(A = A, k = k)
}

# Roots in t = log k of many equations at once by Newton's method, each
# kept inside its bracket (from `ends`, narrowed by bisection where a step
# would leave it). `step(t, ...)` gives list(f, step) for the samples
# still going, with `data` (a list of vectors, one value per sample) cut
# to them as its further arguments; `sign_low` is the sign of each
# equation at the lower end. Samples leave the iteration once a Newton
# step is small enough to have reached the root to rounding.
newton_bracketed <- function(step, t, ends, sign_low, data) {
  root <- rep(NA_real_, length(t))
  going <- seq_along(t)
  low <- rep(ends[1], length(t))
  high <- rep(ends[2], length(t))
  for (iteration in 1:200) {
    if (length(going) == 0) break
    newton <- do.call(step, c(list(t), data))
    f <- newton$f
    # narrow the bracket on the side the root is not
    same_as_low <- sign(f) == sign_low
    low[same_as_low] <- t[same_as_low]
    high[!same_as_low] <- t[!same_as_low]
    proposal <- t - newton$step
    outside <- !is.finite(proposal) | proposal <= low | proposal >= high
    proposal[outside] <- (low[outside] + high[outside]) / 2
    # Newton's error after a step of h is of order h^2, so a step below
    # 1e-8 lands within rounding of the root; a bisection has to narrow the
    # bracket to rounding.
    done <- f == 0 | (!outside & abs(proposal - t) <= 1e-8) | high - low <= 1e-14
    t <- ifelse(f == 0, t, proposal)
    root[going[done]] <- t[done]
    keep <- !done
    going <- going[keep]
    t <- t[keep]
    low <- low[keep]
    high <- high[keep]
    sign_low <- sign_low[keep]
    data <- lapply(data, function(values) values[keep])
  }
  root
}

# Maximum likelihood for many samples at once (the cells and sectors of a
# map): exact speeds `x` > 0, each in sample `group` (1 to n_groups). Per
# sample the equation in k of weibull_fit_ml() on the speeds scaled by the
# sample's largest, by Newton's method on log k in a bracket, from the k
# of a Weibull with the sample's spread of log speeds (pi / (sd(log x)
# sqrt(6)), close for samples near a Weibull). NA for a sample with fewer
# than two distinct speeds, or no root in the range of shapes.
weibull_fit_ml_many <- function(x, group, n_groups) {
  size <- tabulate(group, n_groups)
  sorted <- order(group, x)
  last <- cumsum(size)
  used <- which(size > 0)
  top <- low <- rep(NA_real_, n_groups)
  top[used] <- x[sorted[last[used]]]
  low[used] <- x[sorted[last[used] - size[used] + 1L]]
  A <- k <- rep(NA_real_, n_groups)
  fitted <- which(size > 1 & top > low)
  if (length(fitted) == 0) return(list(A = A, k = k))
  keep <- group %in% fitted
  x <- x[keep]
  group <- match(group[keep], fitted)
  n_fit <- length(fitted)
  log_y <- log(x / top[fitted][group])
  moments <- group_sums(cbind(log_y, log_y * log_y), group, n_fit) / size[fitted]
  mean_log <- moments[, 1]
  # the sums of y^k, y^k log y and y^k (log y)^2 of each sample still going
  power_sums <- function(t, samples) {
    on <- samples[group]
    index <- which(!is.na(on))
    l <- log_y[index]
    p <- exp(exp(t)[on[index]] * l)
    group_sums(cbind(p, p * l, p * l * l), on[index], length(t))
  }
  equation_at <- function(t) {
    sums <- power_sums(t, seq_len(n_fit))
    sums[, 2] / sums[, 1] - exp(-t) - mean_log
  }
  ends <- log(weibull_k_range)
  f_low <- equation_at(rep(ends[1], n_fit))
  f_high <- equation_at(rep(ends[2], n_fit))
  bracketed <- which(is.finite(f_low) & is.finite(f_high) & f_low * f_high <= 0)
  step <- function(t, sample, mean_log) {
    samples <- rep(NA_integer_, n_fit)
    samples[sample] <- seq_along(sample)
    sums <- power_sums(t, samples)
    ratio <- sums[, 2] / sums[, 1]
    kk <- exp(t)
    f <- ratio - 1 / kk - mean_log
    # d f / d log k: k times the weighted variance of log y, plus 1 / k
    list(f = f, step = f / (kk * (sums[, 3] / sums[, 1] - ratio * ratio) + 1 / kk))
  }
  spread <- pmax(moments[, 2] - mean_log^2, 0)
  start <- pmin(pmax(pi / sqrt(6 * spread), weibull_k_range[1]), weibull_k_range[2])
  solved <- newton_bracketed(step, log(start[bracketed]), ends, sign(f_low[bracketed]),
                             list(sample = bracketed, mean_log = mean_log[bracketed]))
  k[fitted[bracketed]] <- exp(solved)
  # A from the mean of y^k at each sample's k
  t <- rep(0, n_fit)
  t[bracketed] <- solved
  sums <- power_sums(t, seq_len(n_fit))
  A[fitted] <- top[fitted] * (sums[, 1] / size[fitted])^(1 / exp(t))
  A[is.na(k)] <- NA_real_
  list(A = A, k = k)
}

# Column sums of `values` (a matrix) by group (1 to n_groups), as an
# n_groups-row matrix; a group without rows sums to 0.
group_sums <- function(values, group, n_groups) {
  sums <- rowsum(values, group, reorder = TRUE)
  out <- matrix(0, n_groups, ncol(values))
  out[as.integer(rownames(sums)), ] <- sums
  out
}
