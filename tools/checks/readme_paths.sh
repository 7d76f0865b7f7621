#!/usr/bin/env bash
# The map of README.md ("Where things are") stays true: every file or folder named in its
# "Where" column exists in the tree, and every row names at least one.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/../.."
# The table rows of the section, up to the next heading of the same level; the header and its
# rule are left out.
rows=$(awk '/^## /{on = ($0 == "## Where things are"); next} on && /^\| / && !/^\| Feature / {print}' README.md)
if [ -z "$rows" ]; then
  echo "README.md has no \"Where things are\" table"
  exit 1
fi
bad=""
while IFS= read -r row; do
  where=$(printf '%s\n' "$row" | awk -F'|' '{print $3}')
  # shellcheck disable=SC2016  # the backquotes are the text searched for
  paths=$(printf '%s\n' "$where" | grep -oE '`[^`]+`' | tr -d '`' || true)
  if [ -z "$paths" ]; then
    bad+="no path in row: $row"$'\n'
    continue
  fi
  while IFS= read -r p; do
    case "$p" in
      /* | ../* | */../* | *\\*) bad+="not a path in the tree: $p"$'\n' ;;
      *) [ -e "$p" ] || bad+="missing: $p"$'\n' ;;
    esac
  done <<<"$paths"
done <<<"$rows"
if [ -n "$bad" ]; then
  echo "README.md's map (\"Where things are\") names what is not in the tree:"
  printf '%s' "$bad"
  exit 1
fi
echo "README.md's map: $(printf '%s\n' "$rows" | wc -l) rows, every path exists"
