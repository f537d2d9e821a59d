#!/bin/sh
# wind_map(..., filename =) on DEMs of 2 m cells written to disk, one size
# after another (bench/flow_large.R), with the main process under
# /usr/bin/time -v and every process of the run sampled each 5 s.
#
#   sh bench/flow_large.sh LIB DIR N [N ...]
#
# DIR holds the DEMs (dem_N.tif, made once and kept), the maps (map_N.tif),
# per size the figures (map_N.rds), time's report (time_N.txt) and the
# samples (samples_N.txt: time, pid, VmRSS and VmHWM in kB). Use an empty
# LIB ("") for R's default library.
set -e
lib=$1
dir=$2
shift 2
here=$(dirname "$0")
mkdir -p "$dir"
for n in "$@"; do
  dem="$dir/dem_$n.tif"
  if [ ! -f "$dem" ]; then
    Rscript "$here/flow_large.R" "$lib" make "$dem" "$n"
  fi
  rds="$dir/map_$n.rds"
  rm -f "$rds.pid"
  /usr/bin/time -v -o "$dir/time_$n.txt" \
    Rscript "$here/flow_large.R" "$lib" run "$dem" "$dir/map_$n.tif" 2 "$rds" &
  run=$!
  # the main R process writes its pid once it starts; its workers carry it
  # in their command lines
  while [ ! -f "$rds.pid" ] && kill -0 $run 2>/dev/null; do sleep 1; done
  main=$(cat "$rds.pid" 2>/dev/null || echo 0)
  : > "$dir/samples_$n.txt"
  while kill -0 $run 2>/dev/null; do
    for pid in $main $(pgrep -f "parallelly[.]parent=$main[.]" || true); do
      awk -v t="$(date +%s)" -v p="$pid" \
        '/^VmRSS|^VmHWM/ {v[$1] = $2} END {if (length(v)) print t, p, v["VmRSS:"], v["VmHWM:"]}' \
        "/proc/$pid/status" 2>/dev/null >> "$dir/samples_$n.txt" || true
    done
    sleep 5
  done
  wait $run
  awk '{if ($4 > m[$2]) m[$2] = $4} END {for (p in m) printf "pid %s: peak %.0f MB\n", p, m[p] / 1024}' \
    "$dir/samples_$n.txt"
  grep -E "Maximum resident|Elapsed|User time|System time" "$dir/time_$n.txt"
done
