#!/usr/bin/env bash
# dirtally on a simulated file share against a plain reader there: the trees
# are served by slowfs (a read-only FUSE view that answers every request after
# DELAY_US, 1 ms by default), and each is read alternately by dirtally at its
# default thread count and by bench/read_limit DIR 64 (64 files in flight,
# folders listed one at a time). Two trees:
#   200 folders x 25 files, no client cache (every lookup a round trip);
#   1,040 folders x 5 files, names and attributes cached for 2 s.
# Each on all processors and held to two (taskset -c 0,1). Every run starts
# once the client cache has expired; medians of RUNS (default 7) alternating
# pairs, and the median of the ratios pair by pair. The catalogue of every
# run must be the same as the first one's.
#
# Usage: bench/share_bench.sh BUILD_DIR   (built with the bench preset)
#   SLOWFS   the slowfs program (built from slowfs.c as its opening comment
#            says); WORK  where the trees and the mount go (default
#            ${TMPDIR:-/tmp}/dirtally-share); needs fuse3 and root or
#            user_allow_other.
set -euo pipefail
build=$(cd "${1:?usage: share_bench.sh BUILD_DIR}" && pwd)
slowfs=${SLOWFS:?set SLOWFS to the slowfs program}
work=${WORK:-${TMPDIR:-/tmp}/dirtally-share}
runs=${RUNS:-7}
delay=${DELAY_US:-1000}
dirtally=$build/dirtally
limit=$build/bench/read_limit
mkdir -p "$work"

# Deterministic trees of small files (0 to 16 KiB), in FOLDERS folders of
# FILES files each.
make_tree() {
  local tree=$1 folders=$2 files=$3
  [ -f "$tree.done" ] && return
  rm -rf "$tree"
  python3 - "$tree" "$folders" "$files" <<'PY'
import os, random, sys
root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(folders * 1000 + files)
for d in range(folders):
    path = os.path.join(root, "d%04d" % d)
    os.makedirs(path)
    for f in range(files):
        with open(os.path.join(path, "f%03d.dat" % f), "wb") as out:
            out.write(rng.randbytes(rng.randrange(0, 16385)))
PY
  touch "$tree.done"
}

mnt=$work/mnt
mounted=
unmount() {
  if [ -n "$mounted" ]; then fusermount3 -u "$mnt" || umount -l "$mnt"; mounted=; fi
}
trap unmount EXIT

mount_tree() {
  local tree=$1 cache=$2
  mkdir -p "$mnt"
  "$slowfs" "$tree" "$mnt" "$delay" "$cache"
  mounted=1
  for _ in $(seq 50); do [ -d "$mnt/d0000" ] && return; sleep 0.1; done
  echo "slowfs did not come up on $mnt" >&2
  exit 1
}

# Wall seconds of one run of the command, its stdout and stderr to files.
wall() {
  local out=$1 t0 t1
  shift
  t0=$(date +%s%N)
  "$@" > "$out" 2> "$out.err"
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}

. "$(dirname "$0")/measure.sh"

# One tree, one processor set: alternating pairs, each run after the cache
# has expired.
compare() {
  local label=$1 cache=$2 pin=$3 i a b
  local pinned=()
  [ -n "$pin" ] && pinned=(taskset -c "$pin")
  local as=() bs=() rs=()
  cd "$work"
  rm -f "$work/mnt_"*.csv
  for i in $(seq "$runs"); do
    sleep "$cache"
    a=$(wall "$work/a.out" "${pinned[@]}" "$dirtally" mnt)
    sleep "$cache"
    b=$(wall "$work/b.out" "${pinned[@]}" "$limit" "$mnt" 64)
    as+=("$a") bs+=("$b") rs+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }')")
    local csv
    csv=$(ls "$work"/mnt_*.csv)
    if [ "$i" = 1 ]; then cp "$csv" "$work/first.csv"; cp "$work/a.out" "$work/first.out"
    elif ! cmp -s "$csv" "$work/first.csv" || ! cmp -s "$work/a.out" "$work/first.out"; then
      echo "$label: run $i differs from the first" >&2; exit 1
    fi
  done
  local ma mb mr
  ma=$(printf '%s\n' "${as[@]}" | median)
  mb=$(printf '%s\n' "${bs[@]}" | median)
  mr=$(printf '%s\n' "${rs[@]}" | median)
  printf '%-34s %-10s dirtally %7.3f s   read_limit 64 %7.3f s   ratio %.2f (pairs %s)\n' \
    "$label" "${pin:-all}" "$ma" "$mb" "$mr" "$(printf '%s ' "${rs[@]}")"
}

make_tree "$work/t200x25" 200 25
make_tree "$work/t1040x5" 1040 5
echo "slowfs delay ${delay} us, $runs alternating pairs, medians; $(nproc) processors"
for setup in "t200x25 0 200x25" "t1040x5 2 1040x5"; do
  read -r tree cache name <<< "$setup"
  mount_tree "$work/$tree" "$cache"
  wait_s=$(awk -v c="$cache" 'BEGIN { printf "%s\n", (c > 0 ? c + 0.2 : 0) }')
  compare "$name (cache ${cache} s)" "$wait_s" ""
  compare "$name (cache ${cache} s)" "$wait_s" "0,1"
  unmount
done
