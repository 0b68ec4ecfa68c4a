#!/usr/bin/env bash
# Reader threads against the read limit, with a hot page cache: for each tree,
# dirtally's wall time with 1, 2, 4, 8 and all processors' threads, each as a
# ratio to the single-thread read limit and to a plain read of the same files
# on as many threads, and dirtally's peak resident memory. Runs alternate, the
# best of RUNS (default 7) counts.
# Usage: bench/threads_bench.sh BUILD_DIR TREE...   (BUILD_DIR built with the bench preset)
set -euo pipefail
build=$(cd "${1:?usage: threads_bench.sh BUILD_DIR TREE...}" && pwd)
shift
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)

# Prints "seconds kilobytes" of the best of $runs runs of the command.
best() {
  local best_s= best_k= line s k
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" > /dev/null 2> /dev/null
    read -r s k < "$work/time"
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s=$s best_k=$k
    fi
  done
  echo "$best_s $best_k"
}

for tree in "$@"; do
  tree=$(cd "$tree" && pwd)
  cd "$work"
  "$build/bench/read_limit" "$tree" > /dev/null  # warm the page cache
  read -r limit1 _ < <(best "$build/bench/read_limit" "$tree")
  echo "$tree: single-thread read limit ${limit1} s"
  for n in 1 2 4 8 "$all"; do
    read -r t kb < <(best env DIRTALLY_THREADS="$n" "$build/dirtally" "$tree")
    if [ "$n" = 1 ]; then limitn=$limit1; else read -r limitn _ < <(best "$build/bench/read_limit" "$tree" "$n"); fi
    awk -v n="$n" -v t="$t" -v l1="$limit1" -v ln="$limitn" -v kb="$kb" 'BEGIN {
      printf "  %2d threads  %.3f s  %.2f x read limit  %.2f x %d-thread read  peak %.1f MiB\n",
        n, t, t / l1, t / ln, n, kb / 1024 }'
  done
done
