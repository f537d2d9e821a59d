#!/usr/bin/env bash
# Builds the documentation site into site/ from this checkout, offline:
# runs the demo for the home page's figures, builds the pages with pkgdown
# (reference, articles from the vignettes, home page from README.md), adds
# the KaTeX that typesets the equations, and fails if any link or image in
# the pages does not resolve. `make site` installs what this needs first
# (tools/setup.sh site), the package included; run alone, this uses the
# pelmarok that R finds (set R_LIBS to use another library).
#   bash tools/site.sh
# With SITE_SCREENSHOTS=folder, headless Chromium also takes screenshots of
# the home page, a reference page and an article into that folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The demo's figures, which the README shows from pelmarok-demo/, where
# the demo writes them; they go into the site before pkgdown checks the
# home page's images.
Rscript -e 'demo("workflow", package = "pelmarok", ask = FALSE, echo = FALSE)' > /dev/null
rm -rf site
Rscript -e 'pkgdown::init_site(".")'
mkdir -p site/pelmarok-demo
cp pelmarok-demo/*.png site/pelmarok-demo/

# pkgdown runs the examples and the vignettes with the installed package.
# Told that there is no internet, it asks no repository whether the package
# is published there.
Rscript -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(".", install = FALSE, preview = FALSE)'

# KaTeX from Debian's libjs-katex (its fonts are links into
# /usr/share/fonts: copied as files, so the site can be moved).
katex=/usr/share/javascript/katex
mkdir -p site/katex/contrib
cp "$katex/katex.min.js" "$katex/katex.min.css" site/katex/
cp "$katex/contrib/auto-render.js" site/katex/contrib/
cp -rL "$katex/fonts" site/katex/

Rscript tools/site-links.R site

if [ -n "${SITE_SCREENSHOTS:-}" ]; then
  mkdir -p "$SITE_SCREENSHOTS"
  for page in index.html reference/exposure_rose.html articles/site-wind.html; do
    shot="$SITE_SCREENSHOTS/$(echo "$page" | tr '/' '-' | sed 's/\.html$/.png/')"
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1280,2000 \
      --screenshot="$shot" "file://$root/site/$page" 2> /dev/null
    echo "site: screenshot $shot"
  done
fi
echo "site: built in $root/site (open site/index.html)"
