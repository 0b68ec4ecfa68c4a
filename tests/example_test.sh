#!/usr/bin/env bash
# The examples of the documents as a reader sees them, run against the built
# program: the manual page's EXAMPLES, rendered by man(1), and every example
# of the README (an indented block that begins with "$ "). Each "$ command"
# runs in one directory made fresh for the document, with the built program
# for dirtally, in the order the document gives them (so each example goes
# on from the files the ones before it left); what it writes to standard
# output and standard error is compared line by line with what the document
# shows after it, up to the next command or the end of the example. A
# catalogue's CR LF line ends are compared as the documents show them,
# without the CR; `$?` is the status of the command before.
# Usage: example_test.sh PROGRAM --manual PAGE
#        example_test.sh PROGRAM --readme README
set -euo pipefail
program=$(realpath "$1")
kind=$2
document=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The examples, as lines of commands and of their output, each example ended
# by a line "%%end".
examples=$work/examples
case $kind in
  --manual)
    # Wide enough that no line of the example is folded; the section's text
    # is indented by seven columns. The example ends after the catalogue's
    # lines: its last command prints no empty line.
    MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$document" >"$work/page" 2>/dev/null
    sed -n '/^EXAMPLES$/,/^[A-Z]/p' "$work/page" | sed -e '1d' -e '$d' -e 's/^       //' |
      awk '/^\$ / { command = $0 } command ~ /^\$ cat / && $0 == "" { print "%%end"; exit }
           { print }' >"$examples"
    ;;
  --readme)
    # The first two lines are the set-up commands, as CI reads them: two
    # indented command lines, then an empty one.
    if [ "$(head -3 "$document" | grep -cx '    [^ ].*')" != 2 ] || [ -n "$(sed -n 3p "$document")" ]; then
      echo "the README does not begin with its two set-up command lines"
      exit 1
    fi
    # An indented block goes on across empty lines, which belong to it only
    # where more of it follows.
    awk 'function end() { if (inside) print "%%end"; inside = 0; blanks = 0 }
         /^    / { line = substr($0, 5)
                   if (!inside && !started && line ~ /^\$ /) inside = 1
                   if (inside) { for (; blanks > 0; blanks--) print ""; print line }
                   started = 1; next }
         /^$/ { if (inside) blanks++; next }
         { end(); started = 0 }
         END { end() }' "$document" >"$examples"
    ;;
  *)
    echo "usage: example_test.sh PROGRAM --manual PAGE | --readme README" >&2
    exit 2
    ;;
esac
[ -s "$examples" ] || { echo "no example found in $document"; exit 1; }

mkdir "$work/run"
commands=0
status=0
shown=()
command=""
check() {
  # The output of `command` against the lines `shown` after it, in the run
  # directory.
  local actual expected now=0
  expected=$(printf '%s\n' "${shown[@]}")
  (
    set +e
    cd "$work/run"
    dirtally() { "$program" "$@"; }
    (exit "$status")
    eval "$command"
  ) >"$work/output" 2>&1 || now=$?
  status=$now
  actual=$(tr -d '\r' <"$work/output")
  if [ "$actual" != "$expected" ]; then
    echo "\$ $command: the document shows"
    diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
    exit 1
  fi
  commands=$((commands + 1))
  command=""
}
while IFS= read -r line; do
  if [[ $line == '$ '* ]]; then
    [ -n "$command" ] && check
    command=${line#'$ '}
    shown=()
  elif [[ $line == %%end ]]; then
    [ -n "$command" ] && check
  elif [ -n "$command" ]; then
    shown+=("$line")
  fi
done <"$examples"
echo "$commands commands of the examples in $(basename "$document") give what it shows"
