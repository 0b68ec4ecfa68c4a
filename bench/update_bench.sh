#!/usr/bin/env bash
# Update benchmark. For each TREE, left unchanged since it was catalogued:
#   hot:  "--update OLD.csv TREE" beside a catalogue run of TREE, and
#         "--check OLD.csv TREE" with the times file beside OLD.csv beside a
#         catalogue run, taken in turn (A, B, A, B, ...) so that both see a
#         hot page cache and the same drift of the machine: the medians of
#         the wall times and the median of the ratios pair by pair.
#   cold: with COLD=1 (root, which may drop the page cache): the same update
#         and catalogue run each after "echo 3 > /proc/sys/vm/drop_caches":
#         the median wall times and ratio, and the bytes the update read from
#         the disk (its read_bytes, as /usr/bin/time's %I reports them in
#         512-byte blocks) against the bytes the tree holds.
# Usage: bench/update_bench.sh BUILD_DIR TREE...
#   (RUNS=7 pairs; DIRTALLY_THREADS as usual; COLD=1 for the cold pairs)
set -euo pipefail
build=$(cd "${1:?usage: update_bench.sh BUILD_DIR TREE...}" && pwd)
shift
dirtally=$build/dirtally
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DIRTALLY_PROGRESS=0

. "$(dirname "$0")/measure.sh"
drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }

# Pairs of A and B, each line "A-seconds B-seconds A-blocks".
pairs() {
  local a=$1 b=$2 cold=$3
  for _ in $(seq "$runs"); do
    [[ $cold == 1 ]] && drop
    read -r as ab < <(cd "$work" && measure %I $a)
    [[ $cold == 1 ]] && drop
    read -r bs _ < <(cd "$work" && measure %I $b)
    echo "$as $bs $ab"
  done
}

report() {
  local label=$1 file=$2
  local a b r
  a=$(cut -d' ' -f1 "$file" | median); b=$(cut -d' ' -f2 "$file" | median)
  r=$(awk '{ print ($2 > 0 ? $1 / $2 : 0) }' "$file" | median)
  echo "  $label: ${a}s against ${b}s, median ratio $(ratio "$r" 1)"
}

for tree in "$@"; do
  tree=$(cd "$tree" && pwd)
  # The first catalogue, with its times: the tree is old enough for them
  # to be trusted.
  (cd "$work" && "$dirtally" --update "$tree" > /dev/null 2>&1)
  csv=$(cd "$work" && ls ./*.csv)
  bytes=$(du -sb --apparent-size "$tree" | cut -f1)
  echo "$tree: $(wc -l < "$work/$csv") files, $bytes bytes, DIRTALLY_THREADS=${DIRTALLY_THREADS:-default}"
  pairs "$dirtally --update $csv $tree" "$dirtally $tree" 0 > "$work/update"
  report "update/catalogue, hot" "$work/update"
  pairs "$dirtally --check $csv $tree" "$dirtally $tree" 0 > "$work/check"
  report "check with times/catalogue, hot" "$work/check"
  if [[ ${COLD:-0} == 1 ]]; then
    pairs "$dirtally --update $csv $tree" "$dirtally $tree" 1 > "$work/cold"
    report "update/catalogue, cold" "$work/cold"
    read_blocks=$(cut -d' ' -f3 "$work/cold" | median)
    echo "  update read $((read_blocks * 512)) bytes cold: $(ratio $((read_blocks * 512 * 100)) "$bytes")% of the tree"
  fi
  rm -f "$work/$csv" "$work/${csv%.csv}.times"
done
