#!/usr/bin/env bash
# The installed headers are a listed set (sprout/public_headers.txt) that stands on its own: every
# listed header exists, includes only listed headers of the project, and is neither test support
# nor an internal header (engine/testing/, *_test*, fixtures, fakes, *_internal.h,
# engine/io/web_transport.h, engine/core/task_state.h). The consumer test then compiles each
# installed header alone.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/../.."
list=$(grep -vE '^[[:space:]]*(#|$)' sprout/public_headers.txt)
bad=""
while IFS= read -r h; do
  [ -f "sprout/$h" ] || { bad+="listed but missing: sprout/$h"$'\n'; continue; }
  case "$h" in
    engine/testing/* | *_test* | *fixture* | *fake_* | *test_support* | *_internal.h | engine/io/web_transport.h | engine/core/task_state.h | */sdl/*)
      bad+="test support or internal, not to be installed: sprout/$h"$'\n' ;;
  esac
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    grep -qxF "$inc" <<<"$list" || bad+="sprout/$h includes sprout/$inc, which is not installed"$'\n'
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]sprout\/([^">]+)[">].*/\1/p' "sprout/$h")
done <<<"$list"
if [ -n "$bad" ]; then
  echo "sprout/public_headers.txt does not stand on its own:"
  printf '%s' "$bad"
  exit 1
fi
echo "sprout/public_headers.txt: $(wc -l <<<"$list") headers, each including only listed ones"
