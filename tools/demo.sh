#!/usr/bin/env bash
# Installs whatever is missing (system packages and the package itself),
# then runs the whole-workflow demo. Figures go to ./pelmarok-demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
Rscript -e 'demo("workflow", package = "pelmarok", ask = FALSE, echo = FALSE)'
