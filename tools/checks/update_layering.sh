#!/usr/bin/env bash
# The update service stands alone: nothing in update/ (tests included) includes the ads layer,
# and its library code includes only the engine, the host stand-ins, common/, platform/ and
# update/ itself. A program that only updates then never builds or starts the ads manager.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/../.."
files=$(git ls-files -co --exclude-standard 'update/*.cpp' 'update/*.h')
# The project's includes ("dir/x.h", or the consumer form <sprout/dir/x.h>) as "file:line dir/x.h";
# system and library headers are left out.
includes() { [ $# -gt 0 ] || return 0; grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<sprout/)' "$@" 2>/dev/null |
  sed -E 's/^([^:]+:[0-9]+):[^"<]*("|<sprout\/)([^">]*)[">].*/\1 \3/' || true; }
# shellcheck disable=SC2086
bad=$(includes $files | awk '$2 ~ /^ads\// { print }')
lib=$(echo "$files" | grep -v '_test\.cpp$' | grep -v 'test_fixture\.h$' || true)
# shellcheck disable=SC2086
foreign=$(includes $lib | awk '$2 ~ /\// && $2 !~ /^(engine|host|common|platform|update)\// { print }')
if [ -n "$bad$foreign" ]; then
  echo "update/ reaches past its layer (it may use engine/, host/, common/, platform/ only):"
  printf '%s\n' "$bad" "$foreign" | sed '/^$/d' | sort -u
  exit 1
fi
echo "update/ includes nothing of ads/ and nothing above platform/"
