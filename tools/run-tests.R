# Runs the test suite against the installed package, prints a one-line
# summary and exits non-zero when any test fails or errors.
#   Rscript tools/run-tests.R [FILTER]
# FILTER, a regular expression, runs only the test files whose names match.
library(testthat)
# This is the developers' and CI's runner, not CRAN's: tests that CRAN
# skips (those that compile a C program of their own) run here too.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
filter <- commandArgs(trailingOnly = TRUE)[1]
results <- test_dir("tests/testthat", filter = if (is.na(filter)) NULL else filter,
                    package = "pelmarok", load_package = "installed",
                    reporter = ProgressReporter$new(show_praise = FALSE),
                    stop_on_failure = FALSE)
df <- as.data.frame(results)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
cat(sprintf("\n%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(save = "no", status = if (failed > 0) 1 else 0)
