#!/usr/bin/env bash
# Check benchmark: for each TREE, a check of the unchanged tree against its
# catalogue beside a catalogue run of the same tree, at the same thread
# count, taken in turn (check, run, check, run, ...) so that both see a hot
# page cache and the same drift of the machine. Prints the median wall time
# and peak memory of each and the ratio check / run.
# Usage: bench/check_bench.sh BUILD_DIR TREE...   (RUNS=7, DIRTALLY_THREADS as usual)
set -euo pipefail
build=$(cd "${1:?usage: check_bench.sh BUILD_DIR TREE...}" && pwd)
shift
dirtally=$build/dirtally
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DIRTALLY_PROGRESS=0

# "seconds peak-KiB" of one run: the wall clock around it, the peak from GNU
# time's own report.
measure() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time" "$@" > /dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo "$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", ns / 1e9 }') $(cat "$work/time")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for tree in "$@"; do
  tree=$(cd "$tree" && pwd)
  (cd "$work" && "$dirtally" "$tree" > /dev/null 2>&1)
  csv=$(cd "$work" && ls ./*.csv)
  : > "$work/check"; : > "$work/run"
  for _ in $(seq "$runs"); do
    (cd "$work" && measure "$dirtally" --check "$csv" "$tree") >> "$work/check"
    (cd "$work" && measure "$dirtally" "$tree") >> "$work/run"
  done
  check_s=$(cut -d' ' -f1 "$work/check" | median); run_s=$(cut -d' ' -f1 "$work/run" | median)
  check_k=$(cut -d' ' -f2 "$work/check" | median); run_k=$(cut -d' ' -f2 "$work/run" | median)
  lines=$(wc -l < "$work/$csv")
  echo "$tree: $lines lines; check ${check_s}s ${check_k} KiB, run ${run_s}s ${run_k} KiB;" \
       "check/run $(awk -v a="$check_s" -v b="$run_s" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')," \
       "$(awk -v a="$check_k" -v b="$run_k" -v n="$lines" 'BEGIN { printf "%.0f", (n > 0 ? (a - b) * 1024 / n : 0) }') bytes a line more"
  rm -f "$work/$csv"
done
