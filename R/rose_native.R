# The one place the rose routine is called. A rose for many directions is
# computed a chunk of directions at a time, so that R gets control back
# between chunks and a user's interrupt stops the call within a fraction
# of a second instead of after every direction is done.
#
# Each direction is computed on its own in the routine, and the directions
# of a chunk are passed as the exact values the routine would have used
# (i * 360 / n_dir, computed in the same order), so the chunked result is
# the same to the bit as one call for all directions.

# Largest number of directions a rose takes. The rays of a direction span
# +-2.5 degrees, so directions closer than 0.01 degree see the same land;
# 100000 is far past any use and keeps one call's memory and time bounded.
rose_max_directions <- 100000L

# Runs the routine on a map (`values` with its geometry x0, y0, dx, dy) for
# the site (x, y); returns the routine's list (direction, factor,
# tail_weight). The first chunk is small; later ones are sized from the
# time the previous one took so that each lasts about `seconds`.
rose_native <- function(values, x0, y0, dx, dy, x, y, dirs, profile, boundary,
                        first_chunk = 16L, seconds = 0.1) {
  use_boundary <- !is.null(boundary)
  call <- function(n_dir, directions) {
    .Call(`_pelmarok_memory_rose_native`, values, x0, y0, dx, dy, x, y,
          profile$z0_ref, profile$height, profile$blend_height, profile$max_fetch,
          n_dir, directions, use_boundary,
          if (use_boundary) boundary[["z0_off_map"]] else NA_real_,
          if (use_boundary) boundary[["x"]] else NA_real_,
          if (use_boundary) boundary[["z0_beyond"]] else NA_real_)
  }
  result <- rose_native_chunks(call, dirs, first_chunk, seconds)
  # A displaced profile's factors are relative to the reference surface at
  # the shifted heights; bring them back to the heights given.
  if (!is.null(profile$reference_rescale)) {
    result$factor <- result$factor * profile$reference_rescale
  }
  result
}

rose_native_chunks <- function(call, dirs, first_chunk, seconds) {
  n <- dirs$n_dir
  if (n <= first_chunk) return(call(dirs$n_dir, dirs$directions))

  all_directions <- rose_direction_values(dirs)
  parts <- list()
  start <- 1L
  size <- as.integer(first_chunk)
  while (start <= n) {
    chunk <- start:min(n, start + size - 1L)
    began <- proc.time()[["elapsed"]]
    parts[[length(parts) + 1L]] <- call(length(chunk), all_directions[chunk])
    took <- proc.time()[["elapsed"]] - began
    # R acts on a pending interrupt only when something asks; the evaluator
    # asks every thousand or so steps, which between chunks can be many
    # seconds. Sys.sleep() asks at once.
    Sys.sleep(0)
    start <- start + length(chunk)
    size <- as.integer(min(max(1, floor(length(chunk) * seconds / max(took, 1e-3))), 4L * size,
                           rose_max_directions))
  }
  list(direction = unlist(lapply(parts, `[[`, "direction"), use.names = FALSE),
       factor = unlist(lapply(parts, `[[`, "factor"), use.names = FALSE),
       tail_weight = unlist(lapply(parts, `[[`, "tail_weight"), use.names = FALSE))
}
