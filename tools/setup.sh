#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, test and demonstrate
# pelmarok, then installs the package itself from this checkout.
# Safe to run again: it installs only what is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# Usage: tools/setup.sh [check] [bench] [memcheck] [site]
#   check     also installs what R CMD check and the vignette need
#   bench     also installs the benchmark tools
#   memcheck  also installs valgrind, under which a test runs the exported
#             operator (AddressSanitizer, for tools/sanitize.sh, comes
#             with GCC)
#   site      also installs what the documentation site needs (tools/site.sh):
#             pkgdown, the vignettes' knitr, rmarkdown and pandoc, KaTeX for
#             the equations, and Chromium for looking at the pages

# Debian packages: the R toolchain, Rcpp, cli and rlang (for the package's
# refusals), testthat, pocketfft's header (shipped in gemmi-dev), and the
# suggested packages the demo and tests use (future.batchtools: tiles on a
# scheduler's plan, tried with its local backend; sf: sites as sf points).
packages=(
  r-base-dev r-cran-rcpp r-cran-cli r-cran-rlang r-cran-testthat gemmi-dev
  r-cran-terra r-cran-future r-cran-future.apply r-cran-progressr r-cran-future.batchtools
  r-cran-sf
)
for extra in "$@"; do
  case "$extra" in
    check) packages+=(r-cran-knitr r-cran-rmarkdown pandoc devscripts qpdf tidy
                      texlive-latex-base texlive-latex-recommended
                      texlive-fonts-recommended texlive-fonts-extra) ;;
    bench) packages+=(r-cran-bench python3-numpy python3-scipy) ;;
    memcheck) packages+=(valgrind) ;;
    site) packages+=(r-cran-pkgdown r-cran-knitr r-cran-rmarkdown pandoc libjs-katex chromium) ;;
    *) echo "setup: unknown option '$extra' (expected: check, bench, memcheck, site)" >&2; exit 2 ;;
  esac
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "setup: installing system packages needs root or sudo" >&2
    exit 1
  fi
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The package itself, into R's default library.
"${sudo_cmd[@]}" R CMD INSTALL --preclean --no-multiarch "$root"
