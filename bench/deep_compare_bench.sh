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

. "$(dirname "$0")/measure.sh"

for depth in $depths; do
  # Doubled rather than appended to a level at a time, which costs the square.
  path=$(awk -v n="$depth" 'BEGIN { s = "a\\"; while (length(s) < 2 * n) s = s s
                                     printf "\\%s", substr(s, 1, 2 * n) }')
  printf 'f,3,352441C2,%s,\r\n' "$path" > "$work/old.csv"
  printf 'g,3,352441C2,%s,\r\n' "$path" > "$work/new.csv"
  : > "$work/compare"; : > "$work/diff"
  for _ in $(seq "$runs"); do
    measure %M "$dirtally" --compare "$work/old.csv" "$work/new.csv" >> "$work/compare"
    measure %M diff "$work/old.csv" "$work/new.csv" >> "$work/diff"
  done
  compare_s=$(cut -d' ' -f1 "$work/compare" | median); diff_s=$(cut -d' ' -f1 "$work/diff" | median)
  echo "$depth levels ($(wc -c < "$work/old.csv") bytes a line): compare ${compare_s}s," \
       "diff ${diff_s}s; compare/diff $(ratio "$compare_s" "$diff_s")"
done
