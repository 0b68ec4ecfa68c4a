#!/usr/bin/env bash
# Memory benchmark: peak resident set over the file count of a catalogue run,
# a check of the unchanged tree against its catalogue, and a --compare of that
# catalogue with itself, on scale trees of FOLDERS x 1,000 files of 0 to 100
# bytes each (1,000 and 3,000 folders unless told: 1 M and 3 M files), and
# the work with times: an --update from the catalogue and its times file of
# the unchanged tree, and a check with that times file beside its catalogue.
# Folders are named dir_0000 and files file_0000.dat, so that a catalogue
# line ("file_0000.dat,57,0123ABCD,\dir_0000\," and CR LF) is about 39 bytes.
# The modes are taken in turn, RUNS times each; the medians are printed in
# one table, with the budget of 80 bytes a file beside them.
# Columns: run, check, compare, update (--update CATALOGUE DIR beside the
# catalogue's times file) and check+t (a check with the times file beside).
# Usage: bench/memory_bench.sh BUILD_DIR [WORK_DIR]
#   (RUNS=3, SCALES="1000 3000", DIRTALLY_THREADS as usual; REFERENCE=PROGRAM
#   runs another build of dirtally in turn with this one, each mode, and
#   prints its figures beside, with the ratio this / reference)
# The trees are built once under WORK_DIR (default ${TMPDIR:-/tmp}/dirtally-scale);
# on a tmpfs each file of 1 to 100 bytes takes a page, 4 GiB a million files.
# With LINKS=1 the scale is made of hard links instead: FOLDERS x 1,000 names
# of 300 files, as for a run over ten million names on a small machine.
set -euo pipefail
build=$(cd "${1:?usage: memory_bench.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-${TMPDIR:-/tmp}/dirtally-scale}
dirtally=$build/dirtally
runs=${RUNS:-3}
scales=${SCALES:-"1000 3000"}
links=${LINKS:-0}
reference=${REFERENCE:-}
mkdir -p "$work"
export DIRTALLY_PROGRESS=0

# The tree of $1 folders, built under a temporary name and renamed when whole.
make_tree() {
  local folders=$1 tree
  if [ "$links" = 1 ]; then tree=$work/links$folders; else tree=$work/scale$folders; fi
  if [ ! -d "$tree" ]; then
    rm -rf "$tree.tmp"
    python3 - "$tree.tmp" "$folders" "$links" <<'PY'
import os, random, sys
root, folders, links = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
rng = random.Random(35)
os.makedirs(root)
if links:
    pool = os.path.join(root, "pool")
    os.mkdir(pool)
    for k in range(300):
        with open(os.path.join(pool, "p%03d.dat" % k), "wb") as out:
            out.write(rng.randbytes(rng.randint(0, 100)))
for d in range(folders):
    path = os.path.join(root, "dir_%04d" % d)
    os.mkdir(path)
    for f in range(1000):
        name = os.path.join(path, "file_%04d.dat" % f)
        if links:
            os.link(os.path.join(root, "pool", "p%03d.dat" % rng.randrange(300)), name)
        else:
            with open(name, "wb") as out:
                out.write(rng.randbytes(rng.randint(0, 100)))
PY
    mv "$tree.tmp" "$tree"
  fi
  echo "$tree"
}

. "$(dirname "$0")/measure.sh"

modes="run check compare update timescheck"
printf '%-10s %-9s %9s %9s %9s %9s %9s\n' files program run check compare update "check+t"
for folders in $scales; do
  tree=$(make_tree "$folders")
  out=$work/out$folders
  rm -rf "$out"; mkdir -p "$out/times"
  (cd "$out" && "$dirtally" "$tree" > /dev/null 2>&1) || true
  csv=$(cd "$out" && ls ./*.csv)
  files=$(wc -l < "$out/$csv")
  # The catalogue a run of one thread writes is the same, byte for byte.
  mkdir -p "$out/one"
  (cd "$out/one" && DIRTALLY_THREADS=1 "$dirtally" "$tree" > /dev/null 2>&1) || true
  if cmp -s "$out/$csv" "$out/one/$csv"; then same=same; else same=DIFFERS; fi
  rm -rf "$out/one"
  # The same catalogue with its times file, in a folder of its own: the
  # plain check and the comparison find no times beside theirs.
  (cd "$out/times" && "$dirtally" --update "$tree" > /dev/null 2>&1) || true
  programs=("$dirtally")
  [ -n "$reference" ] && programs+=("$reference")
  for p in "${!programs[@]}"; do for m in $modes; do : > "$work/$m$p"; done; done
  for _ in $(seq "$runs"); do
    for p in "${!programs[@]}"; do
      program=${programs[$p]}
      (cd "$out" && measure %M "$program" "$tree") >> "$work/run$p"
      (cd "$out" && measure %M "$program" --check "$csv" "$tree") >> "$work/check$p"
      (cd "$out" && measure %M "$program" --compare "$csv" "$csv") >> "$work/compare$p"
      (cd "$out/times" && measure %M "$program" --update "$csv" "$tree") >> "$work/update$p"
      (cd "$out/times" && measure %M "$program" --check "$csv" "$tree") >> "$work/timescheck$p"
    done
  done
  per() { cut -d' ' -f2 "$work/$1" | median | awk -v n="$files" '{ printf "%.1f", $1 * 1024 / n }'; }
  row() {
    local line
    line=$(printf '%-10s %-9s' "$files" "$1")
    for m in $modes; do line+=$(printf ' %9s' "$("$2" "$m")"); done
    echo "$line"
  }
  for p in "${!programs[@]}"; do
    name=this; [ "$p" = 1 ] && name=reference
    perMode() { per "$1$p"; }
    row "$name" perMode
  done
  mib() { cut -d' ' -f2 "$work/${1}0" | median | awk '{ printf "%.0f", $1 / 1024 }'; }
  echo "$files files: peak MiB run $(mib run), check $(mib check), compare $(mib compare)," \
       "update $(mib update), check with times $(mib timescheck);" \
       "the catalogue of 1 thread: $same; $(wc -c < "$out/$csv") catalogue bytes"
  if [ -n "$reference" ]; then
    of() { ratio "$(per "${1}0")" "$(per "${1}1")"; }
    row ratio of
  fi
  rm -rf "$out"
done
echo "threads: ${DIRTALLY_THREADS:-default}; budget: 80 bytes a file"
