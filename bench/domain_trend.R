# How far the default domain handling (regional trend, faded margin) puts
# the potential flow from exact theory, on isolated landscapes and on
# windows cut from a landscape on a regional slope, and what the rest of
# the distance is made of.
#   Rscript bench/domain_trend.R [library]
# Error: rms over the cells of (model speed-up - exact speed-up) over the
# rms of the exact speed-up, speed-up = speed / background speed - 1, at
# 10 m above the ground, surface_layer = FALSE, separation = FALSE, wind
# from the west (isolated) or from 200 degrees (windows). Exact: potential
# flow to second order in the heights by fft() (the tests'
# second_order_potential_flow()), over the map inside a flat domain three
# times as wide (isolated) or over the whole periodic landscape (windows),
# leaning with the regional plane where there is one (on_regional_slope()).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) .libPaths(c(args[1], .libPaths()))
suppressMessages(library(pelmarok))
source("tests/testthat/helper-terrain.R")

speedup <- function(flow, U, V) sqrt((U + flow$u)^2 + (V + flow$v)^2) / sqrt(U^2 + V^2) - 1
relative <- function(model, truth, keep = TRUE) {
  sqrt(mean((model - truth)[keep, keep]^2) / mean(truth[keep, keep]^2))
}
flow_speedup <- function(z, dx, direction, periodic = FALSE) {
  flow <- suppressWarnings(modal_flow(z, direction = direction, speed = 5, cell_size = dx,
                                      field = TRUE, periodic = periodic, surface_layer = FALSE,
                                      separation = FALSE))
  flow$field$speed / 5 - 1
}
percent <- function(x) sprintf("%8.2f%%", 100 * x)

cat("Isolated landscapes (hills falling to flat or sloping ground), against second-order theory\n")
cat(sprintf("%-44s %9s %9s %9s %9s %9s %9s\n", "map", "default", "periodic", "floor", "grid",
            "1st order", "(default)"))
# The smallest hills of the second map are 6 cells across, where the grid's
# central differences cost more than the domain handling; the third has
# the same cells with no hill under 10 cells.
cases <- list(list(dx = 10, n = 400, widths = c(60, 150, 400)),
              list(dx = 50, n = 160, widths = c(300, 600, 1000)),
              list(dx = 50, n = 160, widths = c(500, 700, 1000)))
for (case in cases) {
  n <- case$n
  inner <- n + seq_len(n)
  rise <- outer(seq_len(n) * 0.02, seq_len(n) * 0.03, "+") * case$dx  # 2 % north, 3 % east
  for (slope in c(0.01, 0.05)) {
    z <- isolated_hills(n, case$dx, case$widths, slope, seed = 1)
    big <- matrix(0, 3 * n, 3 * n)
    big[inner, inner] <- z
    reference <- function(f) lapply(f(big, case$dx, 5, 0, 10), function(m) m[inner, inner])
    level <- reference(second_order_potential_flow)
    exact <- speedup(level, 5, 0)
    # what the grid's central differences can at best give, and first order
    grid <- speedup(reference(function(...) second_order_potential_flow(..., central = TRUE)), 5, 0)
    first <- speedup(reference(linear_potential_flow), 5, 0)
    # the floor: the same solver on the map inside the three times wider
    # flat domain, solved as periodic (no margin, no trend)
    floor <- flow_speedup(big, case$dx, 270, periodic = TRUE)[inner, inner]
    default <- flow_speedup(z, case$dx, 270)
    map <- sprintf("%d m cells, hills %s m, slope %.2f", case$dx,
                   paste(range(case$widths), collapse = "-"), slope)
    cat(sprintf("%-44s %s %s %s %s %s %s\n", map, percent(relative(default, exact)),
                percent(relative(flow_speedup(z, case$dx, 270, TRUE), exact)),
                percent(relative(floor, exact)), percent(relative(grid, exact)),
                percent(relative(first, exact)), percent(relative(default, first))))
    sloping <- speedup(on_regional_slope(level, 0.03, 0.02), 5, 0)
    cat(sprintf("%-44s %s\n", "  on a slope of 3 % east, 2 % north",
                percent(relative(flow_speedup(z + rise, case$dx, 270), sloping))))
  }
}

cat("\nWindows of 128 x 128 cells (50 m) cut from a periodic landscape, on a regional slope of",
    "1.6 % east, 1.2 % north\n")
cat(sprintf("%-30s %9s %9s %9s %9s %9s\n", "hills (rms slope), seed", "all", ">8 cells",
            ">16 cells", "floor", "1st order"))
U <- 5 * sin(pi / 9)
V <- 5 * cos(pi / 9)
window <- 65:192
xy <- (seq_along(window) - 1) * 50
plane <- outer(xy * 0.012, xy * 0.016, "+")
interior <- 17:112
for (slope in c(0.005, 0.03)) {
  for (seed in 1:3) {
    land <- hilly_landscape(256, shortest = 20, longest = 48, slope = slope * 50, seed = seed)
    level <- second_order_potential_flow(land, 50, U, V, 10)
    exact <- speedup(lapply(on_regional_slope(level, 0.016, 0.012), function(m) m[window, window]),
                     U, V)
    got <- flow_speedup(land[window, window] + plane, 50, 200)
    errors <- vapply(c(0, 8, 16), function(edge) {
      relative(got, exact, keep = (1 + edge):(length(window) - edge))
    }, numeric(1))
    # the floor: the whole landscape solved as periodic, against theory on
    # level ground; and first-order theory against second, in the interior
    whole <- flow_speedup(land, 50, 200, periodic = TRUE)[window, window]
    level_window <- speedup(lapply(level, function(m) m[window, window]), U, V)
    first <- speedup(lapply(linear_potential_flow(land, 50, U, V, 10),
                            function(m) m[window, window]), U, V)
    cat(sprintf("%-30s %s %s %s %s %s\n", sprintf("1-2.4 km (%.3f), %d", slope, seed),
                percent(errors[1]), percent(errors[2]), percent(errors[3]),
                percent(relative(whole, level_window, interior)),
                percent(relative(first, level_window, interior))))
  }
}
