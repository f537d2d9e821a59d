# Where the speed-ups along line A of the field hill (Askervein, run TU03-A,
# wind from 210 degrees) come from: the potential flow the solver returns,
# its linear part, and what the surface-layer step makes of each.
#
#   Rscript bench/field_hill_parts.R [field directory] [library]
#
# Columns, fractional speed-ups at 10 m (and on the hilltop tower HT):
#   measured    against the reference tower RS at the same height
#   solver      modal_flow(surface_layer = FALSE, separation = FALSE)
#   small       the same over the terrain scaled by 1/20, times 20: the
#               solver's linear response
#   linear      exact first-order potential flow over the solver's domain
#               (the detrended DEM with its faded margin), by fft()
#   second      exact first plus second order (below)
#   default     modal_flow(separation = FALSE): the surface-layer step on
#               the solver's flow
#   G.linear    the step's factor on the exact linear flow alone
#   G.rest      default - G.linear: the step on the rest of the solver's
#               flow (what finite slopes add to the linear flow)
#   alternative G.linear + (solver - linear): the step on the linear flow
#               only, the rest carried unamplified
#
# Then the same alternative with other forms of the layered theory's factor
# in place of the package's (a summary line each):
#   length 1/k  the length scale of a component 1/|k| instead of a quarter
#               wave (the package's form before the quarter wave)
#   outer U0(L) above L, the velocity disturbance keeps the scale of the
#               pressure, U0(L): the potential flow's fractional speed-up
#               times U0(L) / U0(z) rather than the potential flow's own
#   middle h_m  the middle layer of Hunt, Leibovich & Richards (1988): its
#               top h_m, (h_m / L) ln^(1/2)(1 + h_m / z0) = 1, both as the
#               height whose background speed sets the pressure's scale
#               (U0(h_m) for U0(L)) and as the height above which the
#               component is potential flow
#
# Second order: with Phi = x . W + phi1 + phi2 over the surface z = h,
# phi2 satisfies d(phi2)/dz = grad h . grad phi1 - h d2(phi1)/dz2 at z = 0,
# and the speed at height z above the ground is that of the first order at
# z, plus h d(grad phi1)/dz, plus grad phi2, plus half the square of the
# first order's cross-wind component.

args <- commandArgs(trailingOnly = TRUE)
field_dir <- if (length(args) >= 1 && nzchar(args[1])) args[1] else "/work/shared/field"
lib <- if (length(args) >= 2 && nzchar(args[2])) args[2] else NULL
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))
options(width = 120)

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "field_hill_data.R"))
background <- log1p(points$height / z0) / log1p(10 / z0)
flow <- function(terrain, ...) {
  modal_flow(terrain, direction = direction, speed = 1, cell_size = dx, x0 = x0, y0 = y0,
             targets = points, separation = FALSE, ...)$wind$speed
}
# without the step, the disturbance is that of a uniform stream
solver <- flow(dem, surface_layer = FALSE) - background
small <- 20 * (flow(dem / 20, surface_layer = FALSE) - background)
default <- flow(dem) / background - 1

kx <- matrix(pelmarok:::grid_wavenumbers(ncol(h), dx), nrow(h), ncol(h), byrow = TRUE)
ky <- matrix(pelmarok:::grid_wavenumbers(nrow(h), dx), nrow(h), ncol(h))
k <- sqrt(kx^2 + ky^2)
back <- function(s) Re(fft(s, inverse = TRUE)) / length(h)
along <- function(u, v) u * toward[1] + v * toward[2]
H <- fft(h)
phi1 <- ifelse(k > 0, -1i * (kx * toward[1] + ky * toward[2]) * H / k, 0)
phi2 <- {
  source <- back(1i * kx * H) * back(1i * kx * phi1) + back(1i * ky * H) * back(1i * ky * phi1) -
    h * back(k^2 * phi1)
  ifelse(k > 0, -fft(source) / k, 0)
}
# The layered theory's factor on every component at height z, with length
# scale `scale`(k) and the middle layer's top `top`(L): below the top, the
# inner-layer solution of surface_layer.R with the pressure scaled by the
# background at the top; at and above it, `aloft`(z, top), by default 1.
u0 <- function(z) log1p(z / z0)
cosine <- pelmarok:::along_wind_cosine(dim(h), dx, toward)
theory_gain <- function(z, scale, top, aloft = function(z, top) 1) {
  gain <- matrix(1 + 0i, nrow(h), ncol(h))
  inside <- which(k > 0)
  gain[inside] <- aloft(z, top(scale(k[inside])))
  inside <- inside[z < top(scale(k[inside]))]
  wave <- k[inside]
  length <- scale(wave)
  depth <- pelmarok:::inner_layer_depth(length, z0)
  a <- complex(real = wave^2 * depth / 2,
               imaginary = cosine[inside] * wave * u0(depth) / (2 * pelmarok:::von_karman^2))
  wall <- pelmarok:::bessel_k0(2 * sqrt(a * (z + z0))) / pelmarok:::bessel_k0(2 * sqrt(a * z0))
  gain[inside] <- u0(top(length))^2 * (1 - wall) / (u0(pmax(z, depth)) * u0(z))
  gain
}
# h_m of Hunt, Leibovich & Richards (1988) by Newton's method
middle_top <- function(scale) {
  top <- scale / 2
  for (i in 1:50) {
    root <- sqrt(u0(top))
    top <- top - (top * root - scale) / (root + top / (2 * root * (z0 + top)))
  }
  top
}
forms <- list(
  package = function(z) pelmarok:::surface_layer_gain(dim(h), dx, z, z0, toward),
  `length 1/k` = function(z) theory_gain(z, function(k) 1 / k, identity),
  `outer U0(L)` = function(z) {
    theory_gain(z, function(k) pi / (2 * k), identity, function(z, top) u0(top) / u0(z))
  },
  `middle h_m` = function(z) theory_gain(z, function(k) pi / (2 * k), middle_top))
parts <- vapply(unique(points$height), function(z) {
  at <- points$height == z
  e <- exp(-k * z)
  first <- along(back(1i * kx * phi1 * e), back(1i * ky * phi1 * e))
  cross <- back(1i * ky * phi1 * e) * toward[1] - back(1i * kx * phi1 * e) * toward[2]
  climb <- h * along(back(-k * 1i * kx * phi1 * e), back(-k * 1i * ky * phi1 * e))
  second <- climb + along(back(1i * kx * phi2 * e), back(1i * ky * phi2 * e)) + cross^2 / 2
  spectrum <- fft(first)
  amplified <- matrix(vapply(forms, function(form) {
    bilinear(back(form(z) * spectrum), row[at], col[at])
  }, numeric(sum(at))), sum(at))
  out <- matrix(NA_real_, length(at), 2 + length(forms))
  out[at, ] <- cbind(bilinear(first, row[at], col[at]), bilinear(second, row[at], col[at]),
                     amplified)
  out
}, matrix(0, nrow(points), 2 + length(forms)))
pick <- function(j) apply(parts[, j, , drop = FALSE], 1, function(p) p[!is.na(p)][1])
linear <- pick(1)
second <- linear + pick(2)
g_linear <- pick(3)
alternative <- g_linear + (solver - linear)

table <- data.frame(station = label, measured, solver, small, linear, second, default,
                    G.linear = g_linear, G.rest = default - g_linear, alternative)
numeric <- vapply(table, is.numeric, logical(1))
table[numeric] <- lapply(table[numeric], round, 3)
cat("Fractional speed-ups; lee stations without the separation envelope\n\n")
print(table, row.names = FALSE)

cat("\n")
summary_line("default", default)
summary_line("alternative", alternative)
for (j in seq_along(forms)[-1]) {
  summary_line(paste("alternative,", names(forms)[j]), pick(2 + j) + (solver - linear))
}

# How the layered theory's factor falls off with height, against the exact
# inviscid linear flow over the logarithmic background it approximates: the
# streamline displacement eta of one wave obeys (U0^2 eta')' = k^2 U0^2 eta
# (no friction, no buoyancy), eta = 1 at the ground and 0 far above; the
# fractional speed-up at height z above the wavy ground is
# (U0' / U0) (1 - eta) - eta'. Integrated downward in log z by RK4 from
# 12 / k, where eta is the potential flow's. Printed: its factor on the
# potential flow's speed-up, k e^(-k z), over the package's middle layer
# (U0(L) / U0(z))^2, for the hill's length scale (L = 250 m).
inviscid_factor <- function(length, z) {
  wave <- pi / (2 * length)
  top <- 12 / wave
  t <- seq(log(top), log(z0), length.out = 20000)
  dt <- t[2] - t[1]
  slope <- function(t, y) {
    z <- exp(t)
    c(y[2] / u0(z)^2 * z, wave^2 * u0(z)^2 * y[1] * z)
  }
  y <- exp(-wave * top) * c(1, -wave * u0(top)^2)
  path <- matrix(NA_real_, length(t), 2)
  path[1, ] <- y
  for (i in seq_along(t)[-1]) {
    s <- t[i - 1]
    k1 <- slope(s, y)
    k2 <- slope(s + dt / 2, y + dt / 2 * k1)
    k3 <- slope(s + dt / 2, y + dt / 2 * k2)
    k4 <- slope(s + dt, y + dt * k3)
    y <- y + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
    path[i, ] <- y
  }
  height <- exp(t)
  eta <- path[, 1] / y[1]
  speed_up <- (1 - eta) / ((z0 + height) * u0(height)) - path[, 2] / y[1] / u0(height)^2
  approx(t, speed_up, log(z))$y / (wave * exp(-wave * z))
}
heights <- ht$height
ratio <- inviscid_factor(250, heights) / (u0(250) / u0(heights))^2
cat(sprintf("\nexact inviscid over the log profile / middle layer (L = 250 m), %s m: %s\n",
            paste(heights, collapse = "/"), paste(sprintf("%.2f", ratio), collapse = " / ")))
