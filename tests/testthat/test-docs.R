# The help pages as installed.

# The pieces of every page whose Rd tag satisfies `keep`, by page; `skip`
# names tags whose insides are not searched (code, where any text is
# literal).
rd_pieces <- function(keep, skip = character()) {
  pieces <- function(rd) {
    found <- character()
    walk <- function(e) {
      tag <- attr(e, "Rd_tag")
      if (!is.null(tag) && tag %in% skip) return()
      if (!is.null(tag) && keep(tag)) found <<- c(found, as.character(e))
      if (is.list(e)) for (part in e) walk(part)
    }
    walk(rd)
    found
  }
  Filter(length, lapply(tools::Rd_db("pelmarok"), pieces))
}

test_that("no help page loses text to an unescaped percent sign", {
  # In Rd a bare % starts a comment that runs to the end of the line, so
  # "10 % or more" shows as "10". Roxygen's markdown mode escapes a plain %
  # in the text itself; a hand-written \% there becomes \\% in the Rd, an
  # escaped backslash and a comment again. The installed pages keep no
  # comments of their own, so any comment is lost text.
  lost <- rd_pieces(function(tag) tag == "COMMENT")
  expect_identical(lost, setNames(list(), character()))
})

test_that("no help page shows markdown as raw text", {
  # Backticks, **bold** and [fun()] links are written in roxygen's markdown;
  # a block read without it shows them literally in the help and the site.
  code <- c("\\code", "\\preformatted", "\\verb", "\\examples", "\\usage",
            "\\eqn", "\\deqn", "\\href", "\\url")
  text <- rd_pieces(function(tag) tag == "TEXT", skip = code)
  raw <- lapply(text, grep, pattern = "`|\\*\\*|\\[[A-Za-z._:]+\\(\\)\\]", value = TRUE)
  expect_identical(Filter(length, raw), setNames(list(), character()))
})
