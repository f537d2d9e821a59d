#!/usr/bin/env bash
# Installs whatever is missing (system packages and the package itself),
# then runs the test suite. Exits non-zero when a test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
cd "$root"
Rscript tools/run-tests.R
