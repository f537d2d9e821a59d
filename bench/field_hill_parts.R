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

dem <- as.matrix(read.csv(file.path(field_dir, "hill_dem20.csv.gz"), header = FALSE))
dimnames(dem) <- NULL
line <- read.csv(file.path(field_dir, "line_a_10m.csv"))
towers <- read.csv(file.path(field_dir, "towers.csv"))
rs <- towers[towers$tower == "RS", ]
ht <- towers[towers$tower == "HT" & towers$height >= min(rs$height), ]
rs_speed <- function(z) approx(log(rs$height), rs$speed, log(z))$y
x0 <- 71410
y0 <- 19710
dx <- 20
direction <- 210
z0 <- 0.03
toward <- -c(sin(direction * pi / 180), cos(direction * pi / 180))

points <- rbind(data.frame(x = line$x, y = line$y, height = 10),
                data.frame(x = ht$x, y = ht$y, height = ht$height))
label <- c(line$station, paste0("HT ", ht$height, " m"))
measured <- c(line$speed, ht$speed) / rs_speed(points$height) - 1
background <- log1p(points$height / z0) / log1p(10 / z0)
flow <- function(terrain, ...) {
  modal_flow(terrain, direction = direction, speed = 1, cell_size = dx, x0 = x0, y0 = y0,
             targets = points, separation = FALSE, ...)$wind$speed
}
# without the step, the disturbance is that of a uniform stream
solver <- flow(dem, surface_layer = FALSE) - background
small <- 20 * (flow(dem / 20, surface_layer = FALSE) - background)
default <- flow(dem) / background - 1

domain <- pelmarok:::terrain_domain(list(values = dem, dx = dx, dy = dx, x0 = x0, y0 = y0))
h <- matrix(domain$terrain, domain$shape[1], domain$shape[2], byrow = TRUE)
row <- (points$y - y0) / dx + domain$row_offset
col <- (points$x - x0) / dx + domain$col_offset
bilinear <- function(m, r, c) {
  r0 <- floor(r)
  c0 <- floor(c)
  at <- function(i, j) m[cbind(i + 1, j + 1)]
  (at(r0, c0) * (1 - (c - c0)) + at(r0, c0 + 1) * (c - c0)) * (1 - (r - r0)) +
    (at(r0 + 1, c0) * (1 - (c - c0)) + at(r0 + 1, c0 + 1) * (c - c0)) * (r - r0)
}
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
parts <- vapply(unique(points$height), function(z) {
  at <- points$height == z
  e <- exp(-k * z)
  first <- along(back(1i * kx * phi1 * e), back(1i * ky * phi1 * e))
  cross <- back(1i * ky * phi1 * e) * toward[1] - back(1i * kx * phi1 * e) * toward[2]
  climb <- h * along(back(-k * 1i * kx * phi1 * e), back(-k * 1i * ky * phi1 * e))
  second <- climb + along(back(1i * kx * phi2 * e), back(1i * ky * phi2 * e)) + cross^2 / 2
  gain <- pelmarok:::surface_layer_gain(dim(h), dx, z, z0, toward)
  amplified <- back(gain * fft(first))
  out <- matrix(NA_real_, length(at), 3)
  out[at, ] <- cbind(bilinear(first, row[at], col[at]), bilinear(second, row[at], col[at]),
                     bilinear(amplified, row[at], col[at]))
  out
}, matrix(0, nrow(points), 3))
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

n_line <- nrow(line)
group <- ifelse(grepl("^ASW", line$station), "upwind",
                ifelse(line$station == "HT", "crest", "lee"))
rms <- function(model, g) sqrt(mean((model[seq_len(n_line)] - measured[seq_len(n_line)])[group == g]^2))
tower <- n_line + seq_len(nrow(ht))
for (run in c("default", "alternative")) {
  model <- get(run)
  ratio <- model[tower] / measured[tower]
  cat(sprintf("\n%-11s upwind rms %.3f, crest %.3f, lee rms %.3f; HT 3-34 m model/measured %s",
              run, rms(model, "upwind"), rms(model, "crest"), rms(model, "lee"),
              paste(sprintf("%.2f", ratio), collapse = " / ")))
}
cat("\n")
