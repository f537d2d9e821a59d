# The surface-layer step in other forms, on the solver's own potential flow
# over the field hill (Askervein, run TU03-A, wind from 210 degrees) and on
# Gaussian hills and ridges against the hilltop guideline.
#
#   Rscript bench/field_hill_forms.R [field directory] [library]
#
# The potential flow is solved once per height over the solver's domain of
# the field DEM (detrended, with its faded margin) taken as periodic, and
# each form of the step is applied to it here, in R:
#   default   the package's: the factor G on the horizontal disturbance
#   linear    G on the exact linear flow alone (the grid's central-difference
#             wavenumbers, sin(k dx) / dx), the rest of the flow carried by
#             the background profile alone
#   pressure  G on the disturbance of the flow's speed along its own
#             inclination, which is what the pressure of the potential flow
#             drives (Bernoulli), and the result seen by a cup anemometer:
#             projected back onto the horizontal at the potential flow's
#             inclination. Over a slope s the horizontal disturbance of the
#             potential flow is its speed's minus about s^2 / 2; the default
#             amplifies that geometric part as if it were a pressure-driven
#             speed-up. Same as the default where the flow is level.
# Line A at 10 m and the hilltop tower HT as in bench/field_hill.R (lee
# stations without the separation envelope, which needs the pipeline), then
# hilltop speed-ups at 10 m of Gaussian hills and ridges (half-width 250 m,
# 20 m cells, periodic) over the guideline dS = B (H / L) exp(-A z / L)
# (B 1.6, A 4 for hills, B 2, A 3 for ridges; Taylor & Lee 1984).

args <- commandArgs(trailingOnly = TRUE)
field_dir <- if (length(args) >= 1 && nzchar(args[1])) args[1] else "/work/shared/field"
lib <- if (length(args) >= 2 && nzchar(args[2])) args[2] else NULL
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))

z0 <- 0.03
profile <- function(z) log1p(z / z0) / log1p(10 / z0)
back <- function(s) Re(fft(s, inverse = TRUE)) / length(s)

# The potential flow's disturbance over a periodic terrain (matrix, row 1
# south) at each of `heights` under a unit wind blowing toward `toward`:
# without the step, that of a uniform stream added to the background.
potential_flow <- function(terrain, dx, heights, toward) {
  direction <- (atan2(-toward[1], -toward[2]) * 180 / pi) %% 360
  lapply(setNames(heights, heights), function(z) {
    f <- modal_flow(terrain, direction = direction, speed = 1, cell_size = dx, height = z,
                    field = TRUE, periodic = TRUE, surface_layer = FALSE,
                    separation = FALSE)$field
    list(u = f$u - profile(z) * toward[1], v = f$v - profile(z) * toward[2], w = f$w)
  })
}

# Each form: from the disturbance `d` at height z over `terrain`, the
# horizontal disturbance a mast sees (u, v), background-profile scaled.
forms <- list(
  default = function(d, z, terrain, dx, toward) {
    gain <- profile(z) * pelmarok:::surface_layer_gain(dim(terrain), dx, z, z0, toward)
    list(u = back(gain * fft(d$u)), v = back(gain * fft(d$v)))
  },
  linear = function(d, z, terrain, dx, toward) {
    gain <- pelmarok:::surface_layer_gain(dim(terrain), dx, z, z0, toward)
    sx <- matrix(sin(pelmarok:::grid_wavenumbers(ncol(terrain), dx) * dx) / dx,
                 nrow(terrain), ncol(terrain), byrow = TRUE)
    sy <- matrix(sin(pelmarok:::grid_wavenumbers(nrow(terrain), dx) * dx) / dx,
                 nrow(terrain), ncol(terrain))
    s <- sqrt(sx^2 + sy^2)
    part <- ifelse(s > 0, (gain - 1) * (sx * toward[1] + sy * toward[2]) * fft(terrain) *
                     exp(-s * z) / s, 0)
    list(u = profile(z) * back(fft(d$u) + sx * part), v = profile(z) * back(fft(d$v) + sy * part))
  },
  pressure = function(d, z, terrain, dx, toward) {
    gain <- pelmarok:::surface_layer_gain(dim(terrain), dx, z, z0, toward)
    level <- sqrt((toward[1] + d$u)^2 + (toward[2] + d$v)^2)
    along <- sqrt(level^2 + d$w^2)
    tilt <- along - level
    u <- toward[1] + back(gain * fft(d$u + toward[1] * tilt))
    v <- toward[2] + back(gain * fft(d$v + toward[2] * tilt))
    list(u = profile(z) * (u * level / along - toward[1]),
         v = profile(z) * (v * level / along - toward[2]))
  })

# Fractional speed-ups at 0-based (row, col) and heights under each form.
speed_ups <- function(terrain, dx, toward, row, col, height) {
  flow <- potential_flow(terrain, dx, unique(height), toward)
  matrix(vapply(forms, function(form) {
    out <- numeric(length(height))
    for (z in unique(height)) {
      at <- height == z
      d <- form(flow[[as.character(z)]], z, terrain, dx, toward)
      u <- profile(z) * toward[1] + bilinear(d$u, row[at], col[at])
      v <- profile(z) * toward[2] + bilinear(d$v, row[at], col[at])
      out[at] <- sqrt(u^2 + v^2) / profile(z) - 1
    }
    out
  }, numeric(length(height))), length(height), dimnames = list(NULL, names(forms)))
}

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "field_hill_data.R"))
model <- speed_ups(h, dx, toward, row, col, points$height)

cat("Field hill: line A at 10 m (lee without the envelope) and the HT tower\n")
table <- data.frame(station = label, measured = round(measured, 3), round(model, 3))
print(table, row.names = FALSE)
for (form in names(forms)) summary_line(form, model[, form])

cat("\nGaussian hills and ridges, half-width 250 m: hilltop speed-up at 10 m / guideline\n")
half_width_hill <- function(n_rows, n_cols, cell, height, half_x, half_y = half_x) {
  x <- (seq_len(n_cols) - 0.5 - n_cols / 2) * cell
  y <- (seq_len(n_rows) - 0.5 - n_rows / 2) * cell
  outer(y, x, function(y, x) height * exp(-log(2) * ((x / half_x)^2 + (y / half_y)^2)))
}
half <- 250
for (steepness in c(0.1, 0.3, 0.5)) {
  hill <- half_width_hill(128, 128, 20, steepness * half, half)
  ridge <- half_width_hill(4, 128, 20, steepness * half, half, Inf)
  # the top lies between the middle four cells (hill) and two columns (ridge)
  top_hill <- colMeans(speed_ups(hill, 20, c(1, 0), 63.5, 63.5, 10))
  top_ridge <- colMeans(speed_ups(ridge, 20, c(1, 0), 1, 63.5, 10))
  cat(sprintf("H/L %.1f  hill %s   ridge %s\n", steepness,
              paste(sprintf("%s %.2f", names(forms),
                            top_hill / (1.6 * steepness * exp(-4 * 10 / half))), collapse = ", "),
              paste(sprintf("%s %.2f", names(forms),
                            top_ridge / (2 * steepness * exp(-3 * 10 / half))), collapse = ", ")))
}
