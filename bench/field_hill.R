# The default flow against the field campaign over an isolated grass hill
# (Askervein, run TU03-A, wind from 210 degrees): fractional speed-ups at
# 10 m along line A, and the profile at the hilltop tower.
#
#   Rscript bench/field_hill.R [field directory] [library] [extra arguments]
#
# The field directory holds hill_dem20.csv.gz, line_a_10m.csv and
# towers.csv (by default /work/shared/field). `extra arguments` are R
# code appended to every modal_flow() call, e.g. "surface_layer = FALSE".
#
# A speed-up is S(z) / S_RS(z) - 1: measured, against the upwind reference
# tower RS at the same height (at 10 m, 9.63 m/s, interpolated between 8
# and 15 m on a log scale); modelled, against the background wind at the
# same height (the model's flat-ground wind; the model's own RS is printed
# too). Groups of line A: upwind ASW85-ASW10, crest HT, lee ANE10-ANE40.

args <- commandArgs(trailingOnly = TRUE)
field_dir <- if (length(args) >= 1 && nzchar(args[1])) args[1] else "/work/shared/field"
lib <- if (length(args) >= 2 && nzchar(args[2])) args[2] else NULL
extra <- if (length(args) >= 3) args[3] else ""
suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))

dem <- as.matrix(read.csv(file.path(field_dir, "hill_dem20.csv.gz"), header = FALSE))
dimnames(dem) <- NULL
line <- read.csv(file.path(field_dir, "line_a_10m.csv"))
towers <- read.csv(file.path(field_dir, "towers.csv"))

flow_at <- function(points) {
  call <- paste0("modal_flow(dem, direction = 210, speed = 1, cell_size = 20, x0 = 71410, ",
                 "y0 = 19710, targets = points", if (nzchar(extra)) paste0(", ", extra), ")")
  eval(parse(text = call))$wind
}
background <- function(z) log1p(z / 0.03) / log1p(10 / 0.03)

rs <- towers[towers$tower == "RS", ]
# the hilltop heights RS also measured (3-34 m)
ht <- towers[towers$tower == "HT" & towers$height >= min(rs$height), ]
rs_speed <- function(z) approx(log(rs$height), rs$speed, log(z))$y
# at 10 m, interpolate RS on log height between 8 and 15 m
rs10 <- approx(log(rs$height), rs$speed, log(10))$y

points <- rbind(data.frame(x = line$x, y = line$y, height = 10),
                data.frame(x = ht$x, y = ht$y, height = ht$height),
                data.frame(x = rs$x[1], y = rs$y[1], height = c(10, ht$height)))
timing <- system.time(wind <- flow_at(points))[["elapsed"]]
n_line <- nrow(line)
n_ht <- nrow(ht)
model <- wind$speed / background(points$height) - 1
model_rs <- model[n_line + n_ht + seq_len(1 + n_ht)]

a <- data.frame(station = line$station, measured = line$speed / rs10 - 1,
                model = model[seq_len(n_line)])
group <- ifelse(grepl("^ASW", a$station), "upwind",
                ifelse(a$station == "HT", "crest", "lee"))
rms <- function(g) sqrt(mean((a$model - a$measured)[group == g]^2))
cat(sprintf("modal_flow() defaults%s; one solve of %.1f s\n\n",
            if (nzchar(extra)) paste0(" with ", extra) else "", timing))
cat("Line A at 10 m, fractional speed-up (RS at 10 m: 9.63 m/s)\n")
print(transform(a, measured = round(measured, 3), model = round(model, 3),
                error = round(model - measured, 3)), row.names = FALSE)
top <- a$station == "HT"
cat(sprintf("\nrms: upwind %.3f, crest %.3f, lee %.3f; hilltop %.3f against %.3f (%+.1f %%)\n",
            rms("upwind"), rms("crest"), rms("lee"), a$model[top], a$measured[top],
            100 * (a$model[top] / a$measured[top] - 1)))
cat(sprintf("model's own RS at 10 m: %+.3f of the background\n", model_rs[1]))

cat("\nHilltop tower HT, fractional speed-up against RS at the same height\n")
measured_ht <- ht$speed / vapply(ht$height, rs_speed, numeric(1)) - 1
profile <- data.frame(height = ht$height, measured = round(measured_ht, 3),
                      model = round(model[n_line + seq_len(n_ht)], 3))
profile$ratio <- round(profile$model / profile$measured, 3)
print(profile, row.names = FALSE)
cat(sprintf("3-34 m: worst ratio %.3f (goal: within 0.88-1.12)\n",
            profile$ratio[which.max(abs(profile$ratio - 1))]))
