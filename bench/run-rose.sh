#!/usr/bin/env bash
# Builds the rose as it was before its rays visited only the grid lines they
# cross (the commit whose message starts "Exposure rose routine", or the
# commit given as $1) and as it is now, each into a temporary library, and
# runs bench/rose.R on both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=${1:-$(git -C "$root" log --format=%H --grep='^Exposure rose routine: validation, ray segmentation over all grid lines' | tail -n 1)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/before-src" "$work/before" "$work/after"
git -C "$root" archive "$before" | tar -x -C "$work/before-src"
R CMD INSTALL --preclean -l "$work/before" "$work/before-src" >"$work/install.log" 2>&1
R CMD INSTALL --preclean -l "$work/after" "$root" >>"$work/install.log" 2>&1
# leave the checkout as it was: the in-place build writes objects into src/
(cd "$root" && ./cleanup >/dev/null 2>&1 || true)
echo "| version | map | fetch | call, 36 directions (ms) | fixed part (ms) | per ray (us) |"
echo "|---|---|---|---|---|---|"
Rscript "$root/bench/rose.R" "$work/before" "before ($(git -C "$root" rev-parse --short "$before"))"
Rscript "$root/bench/rose.R" "$work/after" "after"
