# The modified Bessel function K0 along the rays arg = +-pi/4 of the complex
# plane, K0(x exp(i pi/4)) = ker(x) + i kei(x) for real x >= 0: the
# Kelvin functions that carry the inner-layer solution of flow over low
# hills (surface_layer.R).
#
# Below x = 10 the power series about zero (Abramowitz & Stegun 9.6.13),
#   K0(w) = -(log(w / 2) + gamma) I0(w) + sum_m H_m (w^2 / 4)^m / (m!)^2,
# with H_m the m-th harmonic number; its largest terms there are about
# e^x, so it keeps 1e-9 of K0's own size. Above, the asymptotic series
# (A & S 9.7.2) cut at its smallest term, better than 1e-10 from x = 10 on.
# Beyond x = 60, |K0| < 1e-18 and 0 is returned.
kelvin_k0 <- function(x) {
  out <- complex(length(x))
  near <- x < 10
  far <- !near & x <= 60
  if (any(near)) out[near] <- k0_series(x[near] * exp(1i * pi / 4))
  if (any(far)) out[far] <- k0_asymptotic(x[far] * exp(1i * pi / 4))
  out
}

# Power series of K0 about 0, each value summed until its terms fall below
# 1e-17 of I0 (by m = 60 for |w| < 10, after a few terms for small |w|).
k0_series <- function(w) {
  q <- w^2 / 4
  term <- rep(1 + 0i, length(w))
  i0 <- term
  rest <- complex(length(w))
  harmonic <- 0
  live <- seq_along(w)
  for (m in 1:60) {
    term[live] <- term[live] * q[live] / m^2
    harmonic <- harmonic + 1 / m
    i0[live] <- i0[live] + term[live]
    rest[live] <- rest[live] + harmonic * term[live]
    live <- live[Mod(term[live]) * harmonic >= 1e-17 * Mod(i0[live])]
    if (length(live) == 0) break
  }
  -(log(w / 2) - digamma(1)) * i0 + rest
}

# Asymptotic series of K0 for large |w| (Re w > 0), summed while its terms
# fall: (pi / (2 w))^(1/2) e^-w sum_k (-1)^k ((2k - 1)!!)^2 / (k! (8 w)^k).
k0_asymptotic <- function(w) {
  term <- rep(1 + 0i, length(w))
  total <- term
  for (k in 1:40) {
    step <- -(2 * k - 1)^2 / (k * 8 * w)
    if (all(Mod(step) >= 1)) break
    term <- term * ifelse(Mod(step) < 1, step, 0)
    total <- total + term
  }
  sqrt(pi / (2 * w)) * exp(-w) * total
}
