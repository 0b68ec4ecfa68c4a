#!/usr/bin/env bash
# Deep-line benchmark: two catalogues of one line each, the file renamed in
# the second, its directory DEPTH levels of one-letter names deep (131,072
# levels, a 256 KiB line, and 1,048,576 levels, a 2 MiB line, unless told),
# compared by the program beside diff(1) on the same two files, taken in
# turn. The comparison walks every directory on the line's path, from the
# scanned one down, to tell where the missing file is shown: its time should
# grow with the line's length, as diff's does, never with its square.
# Prints the median wall time of each and the ratio compare / diff.
# Usage: bench/deep_compare_bench.sh BUILD_DIR   (RUNS=7, DEPTHS="131072 1048576")
set -euo pipefail
build=$(cd "${1:?usage: deep_compare_bench.sh BUILD_DIR}" && pwd)
dirtally=$build/dirtally
runs=${RUNS:-7}
depths=${DEPTHS:-131072 1048576}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" > /dev/null 2>&1 || true
  t1=$(date +%s%N)
  awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for depth in $depths; do
  # Doubled rather than appended to a level at a time, which costs the square.
  path=$(awk -v n="$depth" 'BEGIN { s = "a\\"; while (length(s) < 2 * n) s = s s
                                     printf "\\%s", substr(s, 1, 2 * n) }')
  printf 'f,3,352441C2,%s,\r\n' "$path" > "$work/old.csv"
  printf 'g,3,352441C2,%s,\r\n' "$path" > "$work/new.csv"
  : > "$work/compare"; : > "$work/diff"
  for _ in $(seq "$runs"); do
    measure "$dirtally" --compare "$work/old.csv" "$work/new.csv" >> "$work/compare"
    measure diff "$work/old.csv" "$work/new.csv" >> "$work/diff"
  done
  compare_s=$(median < "$work/compare"); diff_s=$(median < "$work/diff")
  echo "$depth levels ($(wc -c < "$work/old.csv") bytes a line): compare ${compare_s}s," \
       "diff ${diff_s}s; compare/diff" \
       "$(awk -v a="$compare_s" -v b="$diff_s" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')"
done
