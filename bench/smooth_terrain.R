# The benchmarks' smooth random terrain: white noise filtered in the
# Fourier domain to features of about `feature` metres (300 by default),
# scaled to a standard deviation of `height_sd` metres (40 by default), on
# an n x n grid of `cell_size` cells (periodic, like the solver's domain).
smooth_terrain <- function(n, seed = 1, cell_size = 10, feature = 300, height_sd = 40) {
  set.seed(seed)
  k <- pmin(0:(n - 1), n - (0:(n - 1))) / (n * cell_size)
  filter <- exp(-outer(k^2, k^2, "+") * (2 * pi * feature)^2 / 2)
  z <- Re(fft(fft(matrix(rnorm(n * n), n)) * filter, inverse = TRUE))
  height_sd * (z - mean(z)) / sd(as.vector(z))
}
