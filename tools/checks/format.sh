#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the checked-in .clang-format makes of it.
# `tools/checks/format.sh --fix` rewrites them instead.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/../.."
CF=${CLANG_FORMAT:-clang-format}
command -v "$CF" >/dev/null || { echo "format: $CF is missing (Debian package clang-format)" >&2; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.cc' '*.hpp' 2>/dev/null || \
  find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = --fix ]; then
  "$CF" -i "${files[@]}"
  exit 0
fi
# clang-format names each file that would change in a "file:line:col: error: ..." line.
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc 2>/dev/null || echo 2)" "$CF" --dry-run -Werror 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u || true)
if [ -n "$bad" ]; then
  echo "$bad" | sed 's/$/ does not match .clang-format/; s/^/format: /' >&2
  echo "format: run tools/checks/format.sh --fix" >&2
  exit 1
fi
