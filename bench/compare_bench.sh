#!/usr/bin/env bash
# Comparison benchmark: two catalogues of LINES lines (1,000,000 unless told),
# the second with 1% of its lines changed (a third of them a new checksum, a
# third a new name, a third a new directory), compared by the program beside
# diff(1) on the same two files, taken in turn so that both see a hot page
# cache and the same drift of the machine. Prints the median wall time and
# peak memory of each and the ratio compare / diff.
# Usage: bench/compare_bench.sh BUILD_DIR   (RUNS=7, LINES=1000000)
set -euo pipefail
build=$(cd "${1:?usage: compare_bench.sh BUILD_DIR}" && pwd)
dirtally=$build/dirtally
runs=${RUNS:-7}
lines=${LINES:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Lines as a catalogue run writes them, CR LF ended, with sizes and checksums
# from a fixed sequence; every 100th line changed in the new one.
awk -v n="$lines" -v old="$work/old.csv" -v new="$work/new.csv" 'BEGIN {
  x = 12345
  for (i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) % 2147483648; size = x % 5000000
    x = (x * 1103515245 + 12345) % 2147483648; crc = x
    name = sprintf("img_%07d.jpg", i); dir = sprintf("\\photos\\%04d\\", int(i / 250))
    line = sprintf("%s,%d,%08X,%s,\r\n", name, size, crc, dir)
    printf "%s", line > old
    if (i % 100 == 0) {
      k = int(i / 100) % 3
      if (k == 0) line = sprintf("%s,%d,%08X,%s,\r\n", name, size, (crc + 1) % 2147483648, dir)
      if (k == 1) line = sprintf("renamed_%07d.jpg,%d,%08X,%s,\r\n", i, size, crc, dir)
      if (k == 2) line = sprintf("%s,%d,%08X,\\moved%s,\r\n", name, size, crc, substr(dir, 2))
    }
    printf "%s", line > new
  }
}'

. "$(dirname "$0")/measure.sh"

: > "$work/compare"; : > "$work/diff"
for _ in $(seq "$runs"); do
  measure %M "$dirtally" --compare "$work/old.csv" "$work/new.csv" >> "$work/compare"
  measure %M diff "$work/old.csv" "$work/new.csv" >> "$work/diff"
done
compare_s=$(cut -d' ' -f1 "$work/compare" | median); diff_s=$(cut -d' ' -f1 "$work/diff" | median)
compare_k=$(cut -d' ' -f2 "$work/compare" | median); diff_k=$(cut -d' ' -f2 "$work/diff" | median)
"$dirtally" --compare "$work/old.csv" "$work/new.csv" | tail -1 || true
echo "$lines lines: compare ${compare_s}s ${compare_k} KiB, diff ${diff_s}s ${diff_k} KiB;" \
     "compare/diff $(ratio "$compare_s" "$diff_s")"
