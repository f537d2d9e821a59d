# How far the default domain handling (regional trend, faded margin) puts
# the potential flow from exact theory, on isolated landscapes and on
# windows cut from a landscape on a regional slope.
#   Rscript bench/domain_trend.R [library]
# Error: rms over the cells of (model speed-up - exact speed-up) over the
# rms of the exact speed-up, speed-up = speed / background speed - 1, at
# 10 m, surface_layer = FALSE, wind from the west (isolated) or from 200
# degrees (windows). Exact: first-order potential flow by fft() (the
# tests' linear_potential_flow()), over the map inside a flat domain three
# times as wide (isolated) or over the whole periodic landscape (windows).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) .libPaths(c(args[1], .libPaths()))
suppressMessages(library(pelmarok))
source("tests/testthat/helper-terrain.R")

speedup_error <- function(speed, exact, U, V, keep = TRUE) {
  model <- speed / sqrt(U^2 + V^2) - 1
  truth <- sqrt((U + exact$u)^2 + (V + exact$v)^2) / sqrt(U^2 + V^2) - 1
  sqrt(mean((model - truth)[keep, keep]^2) / mean(truth[keep, keep]^2))
}
flow_speed <- function(z, dx, direction, periodic = FALSE) {
  suppressWarnings(modal_flow(z, direction = direction, speed = 5, cell_size = dx, field = TRUE,
                              periodic = periodic, surface_layer = FALSE))$field$speed
}

cat("Isolated landscapes (hills falling to flat ground)\n")
cat(sprintf("%-34s %9s %9s %9s\n", "map", "default", "periodic", "floor"))
cases <- list(list(dx = 10, n = 400, widths = c(60, 150, 400)),
              list(dx = 50, n = 160, widths = c(300, 600, 1000)))
for (case in cases) {
  for (slope in c(0.01, 0.05)) {
    z <- isolated_hills(case$n, case$dx, case$widths, slope, seed = 1)
    n <- case$n
    big <- matrix(0, 3 * n, 3 * n)
    inner <- n + seq_len(n)
    big[inner, inner] <- z
    exact <- lapply(linear_potential_flow(big, case$dx, 5, 0, 10), function(m) m[inner, inner])
    # the floor: the same solver on the map inside the three times wider
    # flat domain, solved as periodic (no margin, no trend)
    floor <- flow_speed(big, case$dx, 270, periodic = TRUE)[inner, inner]
    cat(sprintf("%-34s %8.2f%% %8.2f%% %8.2f%%\n",
                sprintf("%d m cells, %d x %d, hills %s m, slope %.2f", case$dx, n, n,
                        paste(range(case$widths), collapse = "-"), slope),
                100 * speedup_error(flow_speed(z, case$dx, 270), exact, 5, 0),
                100 * speedup_error(flow_speed(z, case$dx, 270, TRUE), exact, 5, 0),
                100 * speedup_error(floor, exact, 5, 0)))
  }
}

cat("\nWindows of 128 x 128 cells (50 m) cut from a periodic landscape, on a 2 % regional slope\n")
cat(sprintf("%-34s %9s %9s %9s\n", "hills (rms slope), seed", "all", ">8 cells", ">16 cells"))
U <- 5 * sin(pi / 9)
V <- 5 * cos(pi / 9)
window <- 65:192
xy <- (seq_along(window) - 1) * 50
plane <- outer(xy * 0.012, xy * 0.016, "+")
for (slope in c(0.005, 0.03)) {
  for (seed in 1:3) {
    land <- hilly_landscape(256, shortest = 20, longest = 48, slope = slope * 50, seed = seed)
    exact <- lapply(linear_potential_flow(land, 50, U, V, 10), function(m) m[window, window])
    speed <- flow_speed(land[window, window] + plane, 50, 200)
    errors <- vapply(c(0, 8, 16), function(edge) {
      speedup_error(speed, exact, U, V, keep = (1 + edge):(length(window) - edge))
    }, numeric(1))
    cat(sprintf("%-34s %8.2f%% %8.2f%% %8.2f%%\n", sprintf("1-2.4 km (%.3f), %d", slope, seed),
                100 * errors[1], 100 * errors[2], 100 * errors[3]))
  }
}
