# The benchmarks' smooth random terrain: white noise filtered in the
# Fourier domain to features of about 300 m, scaled to a standard deviation
# of 40 m, on an n x n grid of `cell_size` cells (periodic, like the
# solver's domain).
smooth_terrain <- function(n, seed = 1, cell_size = 10) {
  set.seed(seed)
  k <- pmin(0:(n - 1), n - (0:(n - 1))) / (n * cell_size)
  filter <- exp(-outer(k^2, k^2, "+") * (2 * pi * 300)^2 / 2)
  z <- Re(fft(fft(matrix(rnorm(n * n), n)) * filter, inverse = TRUE))
  40 * (z - mean(z)) / sd(as.vector(z))
}
