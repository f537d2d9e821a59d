# Checks that the built site holds together offline: every local href or
# src of its pages names a file of the site (a folder: its index.html),
# every #fragment an id on the page it points to, and nothing a page loads
# (scripts, style sheets, images, frames) comes from the network or from
# outside the site. Links to other web sites are counted, not followed.
#   Rscript tools/site-links.R [folder]      (default: site)
# Exits non-zero, listing them, when any link is broken.
args <- commandArgs(trailingOnly = TRUE)
site <- normalizePath(if (length(args) >= 1) args[1] else "site", mustWork = TRUE)
pages <- list.files(site, pattern = "\\.html$", recursive = TRUE, full.names = TRUE)

parsed <- new.env()
page_doc <- function(file) {
  if (is.null(parsed[[file]])) parsed[[file]] <- xml2::read_html(file)
  parsed[[file]]
}
page_ids <- function(file) {
  doc <- page_doc(file)
  c(xml2::xml_attr(xml2::xml_find_all(doc, "//*[@id]"), "id"),
    xml2::xml_attr(xml2::xml_find_all(doc, "//a[@name]"), "name"))
}
loads <- c("script", "img", "link", "iframe", "source", "embed", "video", "audio")

problems <- character(0)
counts <- c(local = 0, external = 0)
for (page in pages) {
  doc <- page_doc(page)
  where <- substring(page, nchar(site) + 2)
  for (node in xml2::xml_find_all(doc, "//*[@href or @src]")) {
    tag <- xml2::xml_name(node)
    url <- xml2::xml_attr(node, if (xml2::xml_has_attr(node, "src")) "src" else "href")
    if (is.na(url) || grepl("^(mailto|javascript|data|tel):", url)) next
    if (grepl("^[a-zA-Z][a-zA-Z0-9+.-]*:|^//", url)) {
      if (tag %in% loads || grepl("^file:", url)) {
        problems <- c(problems, sprintf("%s: <%s> loads %s from outside the site", where, tag, url))
      }
      counts[["external"]] <- counts[["external"]] + 1
      next
    }
    counts[["local"]] <- counts[["local"]] + 1
    parts <- regmatches(url, regexec("^([^#?]*)(\\?[^#]*)?(#(.*))?$", url))[[1]]
    path <- utils::URLdecode(parts[2])
    fragment <- utils::URLdecode(parts[5])
    target <- if (nzchar(path)) file.path(dirname(page), path) else page
    if (dir.exists(target)) target <- file.path(target, "index.html")
    if (!file.exists(target)) {
      problems <- c(problems, sprintf("%s: <%s> %s: no such file", where, tag, url))
      next
    }
    target <- normalizePath(target)
    if (!startsWith(target, site)) {
      problems <- c(problems, sprintf("%s: <%s> %s leaves the site", where, tag, url))
      next
    }
    if (nzchar(fragment) && grepl("\\.html$", target) && !(fragment %in% page_ids(target))) {
      problems <- c(problems, sprintf("%s: <%s> %s: no such anchor", where, tag, url))
    }
  }
}
cat(sprintf("site links: %d pages, %d local links and sources, %d links to other sites\n",
            length(pages), counts[["local"]], counts[["external"]]))
if (length(problems) > 0) {
  cat(sprintf("%d broken:\n", length(problems)), paste0("  ", problems, "\n"), sep = "")
  quit(save = "no", status = 1)
}
