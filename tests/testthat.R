library(testthat)
library(pelmarok)

test_check("pelmarok")
