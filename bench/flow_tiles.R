# Tiled flow against one solve of the whole DEM: the error tiling makes,
# and what it costs in time and memory, on a 2048 x 2048 DEM of 10 m cells
# with hills of five widths (bench/hills.R), wind from 270 at speed 1, field
# at 10 m, modal_flow()'s defaults otherwise (surface layer on).
#
#   Rscript bench/flow_tiles.R [library] [outdir] [reps] [configs]
#
# Every configuration runs in its own Rscript (sequential plan, so all the
# work is in that one process), which saves the speed field and its own
# figures in `outdir`; its peak resident size is VmHWM of /proc/self/status
# at the end. With reps > 1 each configuration runs that many times, each
# in a fresh process, and the fastest time is kept. The driver then compares
# every tiled field with the whole one. `configs` is a comma-separated list
# of "whole" and tile/halo pairs such as "512/64" (default: whole and tiles
# of 512 with halos 32, 64 and 128).
#
#   Rscript bench/flow_tiles.R [library] [outdir] run CONFIG
#
# runs one configuration (what the driver calls).

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1 && nzchar(args[1])) args[1] else NULL
outdir <- if (length(args) >= 2) args[2] else file.path(tempdir(), "flow_tiles")
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
# FLOW_TILES_N: a smaller DEM, to check the script quickly
n <- as.integer(Sys.getenv("FLOW_TILES_N", "2048"))

vm_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
load_average <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

if (length(args) >= 4 && args[3] == "run") {
  config <- args[4]
  rep_id <- if (length(args) >= 5) args[5] else "1"
  suppressPackageStartupMessages(library(pelmarok, lib.loc = lib))
  source(file.path(dirname(script), "hills.R"))
  z <- hills(n)
  tile <- if (config == "whole") list(size = Inf, halo = NULL) else {
    parts <- as.integer(strsplit(config, "/")[[1]])
    list(size = parts[1], halo = parts[2])
  }
  load_before <- load_average()
  t0 <- proc.time()
  flow <- modal_flow(z, cell_size = 10, direction = 270, speed = 1, field = TRUE,
                     tile_size = tile$size, tile_halo = tile$halo)
  d <- proc.time() - t0
  speed <- flow$field$speed
  if (is.null(speed)) speed <- flow$field[["speed"]]
  result <- list(config = config, rep = rep_id, speed = unclass(as.matrix(speed)),
                 wall = d[["elapsed"]], cpu = d[["user.self"]] + d[["sys.self"]] +
                   d[["user.child"]] + d[["sys.child"]],
                 peak_mb = vm_kb("VmHWM") / 1024, iterations = flow$iterations,
                 tiles = if (is.null(flow$tiling)) 1L else flow$tiling$tiles,
                 levels = if (is.null(flow$tiling)) NULL else flow$tiling$levels,
                 load = c(before = load_before, after = load_average()))
  saveRDS(result, file.path(outdir, sprintf("%s_%s.rds", gsub("/", "-", config), rep_id)))
  cat(sprintf("%s: wall %.1f s, processor %.1f s, peak %.0f MB, load %s\n", config,
              result$wall, result$cpu, result$peak_mb, result$load[["after"]]))
  quit(save = "no")
}

reps <- if (length(args) >= 3) as.integer(args[3]) else 1L
configs <- if (length(args) >= 4) strsplit(args[4], ",")[[1]] else
  c("whole", "512/128", "512/64", "512/32")
for (config in configs) {
  for (i in seq_len(reps)) {
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c(shQuote(script), shQuote(if (is.null(lib)) "" else lib), shQuote(outdir),
                        "run", config, i))
    if (status != 0) stop("configuration ", config, " failed")
  }
}

# The comparison, over every run saved in outdir.
runs <- lapply(list.files(outdir, "_[0-9]+\\.rds$", full.names = TRUE), readRDS)
by_config <- split(runs, vapply(runs, `[[`, "", "config"))
whole <- by_config[["whole"]][[1]]$speed
# Tile cores start at multiples of the tile size on the solver's domain,
# which holds the DEM `offset` cells in from its edge: the seams on the
# DEM lie between these columns (rows alike) and the next.
offset <- pelmarok:::margin_layout(n)$offset
seams <- function(size) {
  s <- seq(size, offset + n, by = size) - offset
  s[s >= 1 & s < n]
}
jumps <- function(d, at = NULL) {
  along_cols <- d[, -1] - d[, -n]   # neighbours east-west
  along_rows <- d[-1, ] - d[-n, ]   # neighbours north-south
  if (is.null(at)) return(max(abs(along_cols), abs(along_rows)))
  max(abs(along_cols[, at]), abs(along_rows[at, ]))
}
# Tiling's error is largest next to the DEM's edges, by the faded margin:
# the same figures over the cells more than `inner` cells in from the edge.
inner <- 256L
keep <- (1:n) > inner & (1:n) <= n - inner
row_of <- function(config) {
  rs <- by_config[[config]]
  best <- rs[[which.min(vapply(rs, `[[`, 0, "cpu"))]]
  d <- best$speed - whole
  size <- if (config == "whole") NA else as.integer(strsplit(config, "/")[[1]][1])
  data.frame(config = config, tiles = best$tiles,
             rms = sqrt(mean(d^2)), max = max(abs(d)),
             seam_jump = if (is.na(size)) 0 else jumps(d, seams(size)),
             any_jump = jumps(d),
             rms_inner = sqrt(mean(d[keep, keep]^2)), max_inner = max(abs(d[keep, keep])),
             seam_jump_inner = if (is.na(size)) 0 else {
               at <- seams(size)
               max(abs(d[keep, at + 1L] - d[keep, at]), abs(d[at + 1L, keep] - d[at, keep]))
             },
             speedup_rms = sqrt(mean((whole - 1)^2)),
             cpu_s = min(vapply(rs, `[[`, 0, "cpu")),
             wall_s = min(vapply(rs, `[[`, 0, "wall")),
             peak_mb = max(vapply(rs, `[[`, 0, "peak_mb")),
             iterations = best$iterations, runs = length(rs),
             load = paste(vapply(rs, function(r) r$load[["after"]], ""), collapse = "; "))
}
table <- do.call(rbind, lapply(names(by_config), row_of))
print(table, digits = 3)
cat(sprintf("truth: rms speed-up %.4f; inner = cells more than %d from the DEM's edge\n",
            table$speedup_rms[1], inner))
saveRDS(table, file.path(outdir, "table.rds"))
