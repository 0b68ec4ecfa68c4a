#!/usr/bin/env bash
# Large files and many small ones against plain reading, side by side in one
# run, with a hot page cache:
#   the big tree (few files of tens of MiB) with 1, 8 and 15 reader threads
#   against a plain parallel reader with as many threads, which reads every
#   file into a 1 MiB buffer and computes nothing, called as
#   `PLAIN_READER DIR N none`;
#   the small tree (many files of a few KiB) with 1 and 15 threads against
#   bench/read_limit on as many threads (1: the walk's own).
# Each pair runs alternately, A B A B ..., RUNS times (default 11) after one
# warm-up of each; it prints the medians of both and the median of the
# ratios pair by pair (dirtally / plain), which holds when the machine's
# speed drifts. The catalogue of every run must equal the first one's.
# Usage: bench/tree_bench.sh BUILD_DIR PLAIN_READER BIG_TREE SMALL_TREE
#   (BUILD_DIR built with the bench preset)
set -euo pipefail
usage="usage: tree_bench.sh BUILD_DIR PLAIN_READER BIG_TREE SMALL_TREE"
build=$(cd "${1:?$usage}" && pwd)
plain=$(command -v "${2:?$usage}")
big=$(cd "${3:?$usage}" && pwd)
small=$(cd "${4:?$usage}" && pwd)
runs=${RUNS:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wall time of one run of the command, in nanoseconds; its output in $work/out.
wall() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" > "$work/out" 2>&1
  t1=$(date +%s%N)
  echo $((t1 - t0))
}

. "$(dirname "$0")/measure.sh"

# pair NAME TREE THREADS PLAIN_COMMAND...: dirtally on TREE with THREADS
# against the plain command.
pair() {
  local name=$1 tree=$2 threads=$3
  shift 3
  local a b first csv
  : > "$work/a" ; : > "$work/b" ; : > "$work/r"
  (cd "$work" && export DIRTALLY_THREADS="$threads" && "$build/dirtally" "$tree" > /dev/null 2>&1)
  csv=$(ls "$work"/*.csv)
  first=$(md5sum < "$csv")
  "$@" > /dev/null 2>&1
  for _ in $(seq "$runs"); do
    a=$(cd "$work" && export DIRTALLY_THREADS="$threads" && wall "$build/dirtally" "$tree")
    if [ "$(md5sum < "$csv")" != "$first" ]; then
      echo "$name: the catalogue differs from the first run's" >&2
      exit 1
    fi
    b=$(wall "$@")
    echo "$a" >> "$work/a"
    echo "$b" >> "$work/b"
    awk -v a="$a" -v b="$b" 'BEGIN { print a / b }' >> "$work/r"
  done
  awk -v name="$name" -v a="$(median < "$work/a")" -v b="$(median < "$work/b")" \
      -v r="$(median < "$work/r")" 'BEGIN {
    printf "%-26s dirtally %8.1f ms   plain %8.1f ms   ratio %.3f\n", name, a / 1e6, b / 1e6, r }'
  rm -f "$csv"
}

echo "CRC-32 kernel: ${DIRTALLY_CRC32:-best available}; $runs pairs each; medians"
pair "big, 1 thread" "$big" 1 "$plain" "$big" 1 none
for n in 8 15; do
  pair "big, $n threads" "$big" "$n" "$plain" "$big" "$n" none
done
pair "small, 1 thread" "$small" 1 "$build/bench/read_limit" "$small"
pair "small, 15 threads" "$small" 15 "$build/bench/read_limit" "$small" 15
