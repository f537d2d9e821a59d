# The modified Bessel function K0 of complex arguments w with |arg w| at
# most pi / 4, where the inner-layer solution of flow over low hills lives
# (surface_layer.R); on the ray arg w = pi / 4 it is ker + i kei, the
# Kelvin functions.
#
# Below |w| = 10 the power series about zero (Abramowitz & Stegun 9.6.13),
#   K0(w) = -(log(w / 2) + gamma) I0(w) + sum_m H_m (w^2 / 4)^m / (m!)^2,
# with H_m the m-th harmonic number; its largest terms there are about
# e^|w|, so it keeps about 1e-8 of K0's own size. Above, the asymptotic
# series (A & S 9.7.2) cut at its smallest term, better than 1e-8 from
# |w| = 10 on. Beyond |w| = 60, |K0| < 1e-18 and 0 is returned.
bessel_k0 <- function(w) {
  out <- complex(length(w))
  size <- Mod(w)
  near <- size < 10
  far <- !near & size <= 60
  if (any(near)) out[near] <- k0_series(w[near])
  if (any(far)) out[far] <- k0_asymptotic(w[far])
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
