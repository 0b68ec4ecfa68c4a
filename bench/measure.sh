# Sourced by the benchmark scripts: one run of a command timed, and the
# median of a column of figures. The caller sets $work, a scratch folder.

# Prints "seconds figure" of one run of the command: the wall clock around
# it, and GNU time's field $1 of it (%M the peak resident KiB, %I the blocks
# read). The command's output is dropped and its status not looked at.
measure() {
  local field=$1 t0 t1
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f "$field" -o "$work/time" "$@" > /dev/null 2>&1 || true
  t1=$(date +%s%N)
  # A command ended by a signal has GNU time say so on a line before the field.
  echo "$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", ns / 1e9 }') $(tail -n 1 "$work/time")"
}

# The median of the numbers on stdin, one a line; of an even count, the mean
# of the middle two.
median() {
  sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# a / b to three places, 0 where b is not above 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
