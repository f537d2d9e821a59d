# The gaps fill_gaps() splits the missing cells into, against a plain
# labelling: every cell starts with its own number and takes the smallest
# number among itself and its free neighbours until nothing changes.
spread_labels <- function(free) {
  label <- matrix(Inf, nrow(free), ncol(free))
  label[free] <- which(free)
  repeat {
    padded <- rbind(Inf, cbind(Inf, label, Inf), Inf)
    rows <- seq_len(nrow(free)) + 1L
    cols <- seq_len(ncol(free)) + 1L
    smallest <- pmin(label, padded[rows - 1L, cols], padded[rows + 1L, cols],
                     padded[rows, cols - 1L], padded[rows, cols + 1L])
    smallest[!free] <- Inf
    if (identical(smallest, label)) return(label[free])
    label <- smallest
  }
}

test_that("missing cells are split into the gaps they form", {
  set.seed(11)
  patterns <- list(
    one_row = matrix(c(TRUE, TRUE, FALSE, TRUE, TRUE, TRUE, FALSE, TRUE), 1),
    one_column = matrix(c(TRUE, TRUE, FALSE, TRUE, TRUE), 5),
    # the last cell of a column and the first of the next are not neighbours
    column_wrap = matrix(c(FALSE, FALSE, TRUE, TRUE, FALSE, FALSE), 3),
    spiral = {
      m <- matrix(FALSE, 9, 9)
      m[2, 2:8] <- m[2:8, 8] <- m[8, 2:8] <- m[4:8, 2] <- m[4, 2:6] <- m[4:6, 6] <- TRUE
      m
    },
    sparse = matrix(runif(40 * 30) < 0.3, 40, 30),
    near_percolation = matrix(runif(41 * 37) < 0.55, 41, 37),
    dense = matrix(runif(23 * 50) < 0.8, 23, 50)
  )
  for (name in names(patterns)) {
    free <- patterns[[name]]
    gaps <- pelmarok:::gap_labels(free)
    expect_identical(gaps$cells, which(free), info = name)
    expected <- spread_labels(free)
    label <- rep.int(gaps$run_label, gaps$run_length)
    # the same partition: labels match one to one
    expect_identical(match(label, label), match(expected, expected), info = name)
  }
})
