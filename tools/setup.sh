#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, test and demonstrate
# pelmarok, then installs the package itself from this checkout.
# Safe to run again: it installs only what is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# Debian packages: the R toolchain, Rcpp, testthat, pocketfft's header
# (shipped in gemmi-dev), and what the demo, vignette and benchmarks use.
packages=(
  r-base-dev r-cran-rcpp r-cran-testthat gemmi-dev
  r-cran-terra r-cran-future r-cran-future.apply r-cran-progressr
)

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
