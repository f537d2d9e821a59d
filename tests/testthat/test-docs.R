# The help pages as installed.

test_that("no help page loses text to an unescaped percent sign", {
  # In Rd a bare % starts a comment that runs to the end of the line, so
  # "10 % or more" shows as "10"; roxygen text must write \%. The installed
  # pages keep no comments of their own, so any comment is lost text.
  comments <- function(rd) {
    found <- character()
    walk <- function(e) {
      if (identical(attr(e, "Rd_tag"), "COMMENT")) found <<- c(found, as.character(e))
      if (is.list(e)) for (part in e) walk(part)
    }
    walk(rd)
    found
  }
  lost <- lapply(tools::Rd_db("pelmarok"), comments)
  expect_identical(Filter(length, lost), setNames(list(), character()))
})
