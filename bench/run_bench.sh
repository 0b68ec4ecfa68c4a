#!/usr/bin/env bash
# Whole-run benchmark: times dirtally with a hot page cache on
#   (a) 32 files of 64 MiB, and
#   (b) 100,000 small files (0 to 8 KiB) in 1,000 directories,
# against the read limit (bench/read_limit: the same files read into a
# page-aligned 1 MiB buffer, nothing computed), and prints dirtally / limit.
# Usage: bench/run_bench.sh BUILD_DIR [WORK_DIR]   (BUILD_DIR built with -DDIRTALLY_BENCHMARKS=ON)
set -euo pipefail
build=$(cd "${1:?usage: run_bench.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-${TMPDIR:-/tmp}/dirtally-bench}
dirtally=$build/dirtally
limit=$build/bench/read_limit
runs=${RUNS:-10}
mkdir -p "$work"

make_big() {
  [ -f "$work/big/.done" ] && return
  rm -rf "$work/big"; mkdir -p "$work/big"
  for i in $(seq -w 1 32); do head -c $((64 << 20)) /dev/urandom > "$work/big/f$i.bin"; done
  touch "$work/big/.done"
}

make_small() {
  [ -f "$work/small/.done" ] && return
  rm -rf "$work/small"; mkdir -p "$work/small"
  python3 - "$work/small" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
blob = os.urandom(8192 + 100000)
for d in range(1000):
    path = os.path.join(root, "d%04d" % d)
    os.mkdir(path)
    for f in range(100):
        size = rng.randint(0, 8192)
        start = rng.randint(0, 100000)
        with open(os.path.join(path, "f%03d.dat" % f), "wb") as out:
            out.write(blob[start:start + size])
PY
  touch "$work/small/.done"
}

# Wall time of one run, in nanoseconds.
wall() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" > /dev/null 2>&1
  t1=$(date +%s%N)
  echo $((t1 - t0))
}

# Times dirtally and the read limit alternately, $runs times each after one
# warm-up run of each (so both see a hot page cache and the same drift of the
# machine), and prints the best time of each in seconds.
best_pair() {
  local tree=$1 best_run= best_limit= ns
  (cd "$work" && "$dirtally" "$tree" > /dev/null 2>&1)
  "$limit" "$tree" > /dev/null 2>&1
  for _ in $(seq "$runs"); do
    ns=$(cd "$work" && wall "$dirtally" "$tree")
    if [ -z "$best_run" ] || [ "$ns" -lt "$best_run" ]; then best_run=$ns; fi
    ns=$(wall "$limit" "$tree")
    if [ -z "$best_limit" ] || [ "$ns" -lt "$best_limit" ]; then best_limit=$ns; fi
  done
  awk -v r="$best_run" -v l="$best_limit" 'BEGIN { printf "%.4f %.4f\n", r / 1e9, l / 1e9 }'
}

report() {
  local name=$1 tree=$2
  local files bytes t_run t_limit
  read -r files bytes < <(find "$tree" -type f ! -name '.*' -printf '%s\n' | awk '{ n++; s += $1 } END { print n, s }')
  read -r t_run t_limit < <(best_pair "$tree")
  awk -v name="$name" -v files="$files" -v bytes="$bytes" -v r="$t_run" -v l="$t_limit" 'BEGIN {
    printf "%-28s %8d files %9.1f MB  dirtally %.3f s (%.0f files/s, %.0f MB/s)  read limit %.3f s  ratio %.2f\n",
      name, files, bytes / 1e6, r, files / r, bytes / 1e6 / r, l, r / l }'
}

make_big
make_small
echo "CRC-32 kernel: ${DIRTALLY_CRC32:-best available}"
report "32 x 64 MiB" "$work/big"
report "100,000 small in 1,000 dirs" "$work/small"
