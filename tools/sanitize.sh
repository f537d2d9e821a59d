#!/usr/bin/env bash
# Builds pelmarok with AddressSanitizer and UndefinedBehaviorSanitizer into
# a private library and runs the test suite against that build, the way
# CRAN's sanitizer checks do. Any sanitizer report, in the R process or in
# any process it starts (parallel workers, the C caller of the exported
# operator), fails the run.
#
#   tools/sanitize.sh [FILTER]
#
# FILTER, a regular expression, runs only the test files whose names match
# (as tools/run-tests.R takes it); without it the whole suite runs, which
# takes several times as long as a normal run.
#
# Environment:
#   SANITIZE_DIR  folder for the build, the library and the reports
#                 (default: a new temporary folder, kept for inspection)
#
# Needs GCC (AddressSanitizer's runtime comes with it) and whatever
# tools/setup.sh installs. Nothing outside SANITIZE_DIR is written: the
# sources are built from a copy, with the sanitizer flags in a private
# Makevars file (R_MAKEVARS_USER), so no build of yours is touched.
#
# The R binary itself is not instrumented, so libasan is preloaded
# (LD_PRELOAD) for every process of the run. Leak detection is off: R keeps
# memory it never frees by design. AddressSanitizer's reports are written
# to files (log_path), also those of parallel workers, whose terminal output
# is not kept; the run fails when any exists or when the run's output holds
# one.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
filter=${1:-}
work=${SANITIZE_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pelmarok-sanitize.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
lib=$work/lib
reports=$work/reports
rm -rf "$work/pelmarok" "$lib" "$reports"
mkdir -p "$lib" "$reports"
start=$(date +%s)

# The compiler R builds C++17 with, and its AddressSanitizer runtime.
cxx=$(R CMD config CXX17)
runtime=$(${cxx} -print-file-name=libasan.so)
if [ ! -e "$runtime" ]; then
  echo "sanitize: ${cxx%% *} has no AddressSanitizer runtime (libasan); GCC is needed" >&2
  exit 1
fi
runtime=$(readlink -f "$runtime")

# R's usual sanitizer flags, added to the compiler (so that the link gets
# them too); the package's own flags (-ffp-contract=off and the rest) are
# left as they are. -fno-sanitize-recover makes undefined behaviour stop
# the process where it happens.
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cat > "$work/Makevars" <<MAKEVARS
CC = $(R CMD config CC) ${sanitizers}
CXX = $(R CMD config CXX) ${sanitizers}
CXX17 = ${cxx} ${sanitizers}
MAKEVARS

# A copy of the sources without any objects of an earlier build.
mkdir -p "$work/pelmarok"
tar -C "$root" --exclude=.git --exclude='src/*.o' --exclude='src/*.so' \
  --exclude=check --exclude=demo-output -cf - . | tar -C "$work/pelmarok" -xf -

echo "sanitize: building into $lib"
# The library cannot be test-loaded by the install's own R, which runs
# without the runtime preloaded; the test run below loads it.
R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --preclean --no-test-load -l "$lib" \
  "$work/pelmarok" > "$work/install.log" 2>&1 || {
  tail -n 40 "$work/install.log" >&2
  echo "sanitize: the build failed (log: $work/install.log)" >&2
  exit 1
}
# (grep reads all of nm's output: with -q it would stop early, and nm's
# broken pipe would fail the pipeline)
if ! nm -D "$lib/pelmarok/libs/pelmarok.so" | grep '__asan_report' > /dev/null; then
  echo "sanitize: the built library is not instrumented (log: $work/install.log)" >&2
  exit 1
fi

common="log_path=$reports/report:print_stacktrace=1:halt_on_error=1"
export LD_PRELOAD=$runtime
export ASAN_OPTIONS="$common:detect_leaks=0:abort_on_error=0:allocator_may_return_null=0"
export UBSAN_OPTIONS="$common"
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
export NOT_CRAN=true

echo "sanitize: running the tests${filter:+ matching '$filter'} (reports: $reports)"
status=0
(cd "$root" && Rscript tools/run-tests.R ${filter:+"$filter"}) 2>&1 | tee "$work/tests.log" ||
  status=$?
unset LD_PRELOAD
# UndefinedBehaviorSanitizer writes its reports to standard error whatever
# log_path says: they are looked for in the run's output too. (A parallel
# worker's own output is not kept, but a report stops the worker, and the
# test that used it fails.)
if grep -a -E 'runtime error:|ERROR: AddressSanitizer|UndefinedBehaviorSanitizer' \
  "$work/tests.log" > "$reports/found-in-output"; then
  :
else
  rm -f "$reports/found-in-output"
fi

elapsed=$(( $(date +%s) - start ))
found=$(find "$reports" -type f | sort)
if [ -n "$found" ]; then
  for f in $found; do
    echo "---- $f" >&2
    cat "$f" >&2
  done
  echo "sanitize: FAILED, sanitizer reports above (${elapsed} s)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitize: FAILED, the tests did not pass (${elapsed} s)" >&2
  exit "$status"
fi
echo "sanitize: passed with no sanitizer report (${elapsed} s)"
