# What bench/field_hill_parts.R and bench/field_hill_forms.R share: the
# field hill's data (Askervein, run TU03-A, wind from 210 degrees), the
# stations of line A at 10 m and the hilltop tower HT as points, their
# measured speed-ups, the solver's domain of the DEM, and how the results
# are summed up. Sourced with `field_dir` set.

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

# the solver's domain: the DEM without its regional plane, with a faded
# margin, and the points' 0-based positions on it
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

# Line A's groups (upwind ASW85-ASW10, crest HT, lee ANE10-ANE40) and one
# line per run: the groups' rms errors and the tower's model / measured.
n_line <- nrow(line)
group <- ifelse(grepl("^ASW", line$station), "upwind",
                ifelse(line$station == "HT", "crest", "lee"))
rms <- function(model, g) sqrt(mean((model[seq_len(n_line)] - measured[seq_len(n_line)])[group == g]^2))
tower <- n_line + seq_len(nrow(ht))
summary_line <- function(run, model) {
  ratio <- model[tower] / measured[tower]
  cat(sprintf("%-24s upwind rms %.3f, crest %.3f, lee rms %.3f; HT 3-34 m model/measured %s\n",
              run, rms(model, "upwind"), rms(model, "crest"), rms(model, "lee"),
              paste(sprintf("%.2f", ratio), collapse = " / ")))
}
