# Whether a list of rose jobs is cheaper to run in this process than on the
# workers of the current plan. A rose is quick (under a millisecond for a
# dozen directions over a kilometre), while a job's window of the map has
# to be serialised, copied to a worker and read back in; for a few hundred
# sites the copying costs more than the roses. When the estimated time on
# the workers is no better than here, the jobs stay here: the results are
# the same either way.
#
# The rates were measured on a two-core AMD EPYC with multisession
# workers: a site costs about 0.3 ms of R-level work plus 30 ns per map
# cell its rays cross (three rays per direction, each about 1.3 cells per
# cell of fetch); each worker used costs about 0.1 s of set-up and round
# trips, and every byte sent about 3 ns in this process. Only the order of
# magnitude matters: near the break-even point both ways take about as
# long.
#
# The option pelmarok.rose_jobs_to_workers = TRUE sends every job to the
# workers (tests use it to run the parallel path on small maps).
rose_jobs_stay_here <- function(jobs, n_sites, n_dir, max_fetch, cell_size) {
  if (isTRUE(getOption("pelmarok.rose_jobs_to_workers"))) return(FALSE)
  workers <- if (requireNamespace("future.apply", quietly = TRUE)) {
    suppressWarnings(as.numeric(future::nbrOfWorkers()))
  } else {
    1
  }
  if (is.na(workers) || workers <= 1) return(TRUE)
  used <- min(workers, length(jobs))
  ray_cells <- 1.3 * max_fetch / cell_size
  work <- n_sites * (3e-4 + 3 * n_dir * ray_cells * 3e-8)
  bytes <- 8 * sum(vapply(jobs, function(job) as.numeric(length(job$values)), numeric(1)))
  shipping <- 0.1 * used + 3e-9 * bytes
  work / used + shipping >= work
}
