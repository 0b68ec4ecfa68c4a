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

. "$(dirname "$0")/measure.sh"

for tree in "$@"; do
  tree=$(cd "$tree" && pwd)
  (cd "$work" && "$dirtally" "$tree" > /dev/null 2>&1)
  csv=$(cd "$work" && ls ./*.csv)
  : > "$work/check"; : > "$work/run"
  for _ in $(seq "$runs"); do
    (cd "$work" && measure %M "$dirtally" --check "$csv" "$tree") >> "$work/check"
    (cd "$work" && measure %M "$dirtally" "$tree") >> "$work/run"
  done
  check_s=$(cut -d' ' -f1 "$work/check" | median); run_s=$(cut -d' ' -f1 "$work/run" | median)
  check_k=$(cut -d' ' -f2 "$work/check" | median); run_k=$(cut -d' ' -f2 "$work/run" | median)
  lines=$(wc -l < "$work/$csv")
  echo "$tree: $lines lines; check ${check_s}s ${check_k} KiB, run ${run_s}s ${run_k} KiB;" \
       "check/run $(ratio "$check_s" "$run_s")," \
       "$(awk -v a="$check_k" -v b="$run_k" -v n="$lines" 'BEGIN { printf "%.0f", (n > 0 ? (a - b) * 1024 / n : 0) }') bytes a line more"
  rm -f "$work/$csv"
done
