# The modal kernels exist in two builds, the baseline one and, where the
# processor has AVX2, a four-wide one chosen at run time. Both must give the
# same bits. The baseline build is reached through an exported, unregistered
# entry; a copy of the package's library is loaded under another name so
# that R may look that symbol up (the package itself allows registered
# routines only).
baseline_entry <- function() {
  installed <- system.file("libs", paste0("pelmarok", .Platform$dynlib.ext),
                           package = "pelmarok")
  if (!nzchar(installed)) {
    installed <- system.file("libs", .Platform$r_arch, paste0("pelmarok", .Platform$dynlib.ext),
                             package = "pelmarok")
  }
  if (!nzchar(installed)) testthat::skip("the package's library file was not found")
  copy <- file.path(tempfile("kernels"), paste0("pelmarok_baseline", .Platform$dynlib.ext))
  dir.create(dirname(copy))
  file.copy(installed, copy)
  dll <- dyn.load(copy)
  list(symbol = getNativeSymbolInfo("pelmarok_modal_native_baseline", dll),
       unload = function() dyn.unload(copy))
}

test_that("the baseline and the processor's kernels give the same bits", {
  entry <- baseline_entry()
  on.exit(entry$unload())
  call_both <- function(args) {
    both <- lapply(list(`_pelmarok_modal_native`, entry$symbol), function(routine) {
      tryCatch(do.call(.Call, c(list(routine), unname(args))),
               error = function(e) conditionMessage(e))
    })
    expect_identical(both[[1]], both[[2]])
    both[[1]]
  }
  # Odd and even sizes, rows below and above the operator's rolling window
  # of 7, column counts that leave partial vectors, one to nine modes.
  cases <- list(c(3, 3, 1), c(5, 7, 2), c(8, 9, 3), c(13, 17, 5), c(64, 48, 9),
                c(101, 37, 3), c(9, 130, 9))
  for (case in cases) {
    n_rows <- case[1]; n_cols <- case[2]; K <- case[3]
    setup <- modal_setup(n_modes = K)
    terrain <- as.vector(t(outer(seq_len(n_rows), seq_len(n_cols),
                                 function(r, c) 20 * sin(r / 3) * cos(c / 4) + 3 * sin(r * c / 7))))
    args <- modal_args(terrain = terrain, n_rows = as.integer(n_rows), n_cols = as.integer(n_cols),
                       cell_size = 7.5, inverse_scale = setup$inverse_scale,
                       modal_metric = as.vector(setup$modal_metric),
                       preconditioner = as.vector(setup$preconditioner),
                       preconditioner_eigenvalues = setup$preconditioner_eigenvalues,
                       forcing = setup$forcing * (1 + 0.1 * seq_len(K)),
                       boundary_weight = if (K %% 2 == 1) 0.5 else 0, wind_col = 3,
                       wind_row = -4, sample_row = (n_rows - 1) / 2.3,
                       sample_col = (n_cols - 1) / 1.7, max_iterations = 500L)
    set.seed(K)
    solved <- call_both(args)
    expect_type(solved, "list")
    targets <- cbind(c(n_rows - 1, 0, runif(5, 0, n_rows - 1)),
                     c(n_cols - 1, 0, runif(5, 0, n_cols - 1)), c(5, 3, runif(5, 1, 40)))
    call_both(modifyList(args, list(targets = targets)))
    call_both(modifyList(args, list(test_vector = rnorm(K * n_rows * n_cols))))
    # a solve stopped after three steps fails with the same residual
    expect_match(call_both(modifyList(args, list(tolerance = 1e-300, max_iterations = 3L))),
                 "^Actual residual")
  }
})

test_that("a batch target on a grid cell gives the bits of the point sample there", {
  # The batch shape forms only the corners of non-zero weight; the point
  # shape forms all four. At whole coordinates both must be the cell's wind.
  p <- small_problem(n_rows = 9L, n_cols = 11L, seed = 4)
  cells <- rbind(c(0, 0), c(8, 10), c(4, 7), c(8, 3), c(2.5, 10))
  batch <- do.call(modal_native_call, c(p, list(targets = cbind(cells, 6))))$targets
  for (i in seq_len(nrow(cells))) {
    point <- do.call(modal_native_call, c(p, list(sample_row = cells[i, 1],
                                                  sample_col = cells[i, 2],
                                                  sample_height = 6)))$target
    expect_identical(batch[i, ], point)
  }
})
