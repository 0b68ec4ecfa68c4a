#!/usr/bin/env bash
# The manual page's first example as a reader sees it: the page is rendered by
# man(1), and each "$ command" of the example is run in a fresh directory,
# with the built program for dirtally, its output compared line by line with
# what the page shows after it (up to the next command; for the last one, up
# to the end of the example). A catalogue's CR LF line ends are compared as
# the page shows them, without the CR.
# Usage: manual_example_test.sh PROGRAM PAGE
set -euo pipefail
program=$(realpath "$1")
page=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wide enough that no line of the example is folded; the section's text is
# indented by seven columns.
MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$page" >"$work/page" 2>/dev/null
sed -n '/^EXAMPLES$/,/^[A-Z]/p' "$work/page" | sed -e '1d' -e '$d' -e 's/^       //' \
  >"$work/examples"

mkdir "$work/run"
commands=0
shown=()
command=""
check() {
  # The output of `command` against the lines `shown` after it, in the run
  # directory.
  local actual expected
  expected=$(printf '%s\n' "${shown[@]}")
  actual=$(cd "$work/run" && dirtally() { "$program" "$@"; } && eval "$command" | tr -d '\r')
  if [ "$actual" != "$expected" ]; then
    echo "\$ $command: the page shows"
    diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
    exit 1
  fi
  commands=$((commands + 1))
}
last=false
while IFS= read -r line; do
  if [[ $line == '$ '* ]]; then
    [ -n "$command" ] && check
    command=${line#'$ '}
    shown=()
    last=false
  elif [ -n "$command" ]; then
    # After the catalogue's lines the example ends: its last command prints
    # no empty line.
    if [[ $command == cat\ * ]] && [ -z "$line" ]; then
      check
      last=true
      break
    fi
    shown+=("$line")
  fi
done <"$work/examples"
$last || { echo "the example's end was not found"; exit 1; }
echo "$commands commands of the manual's example give what the page shows"
