#!/usr/bin/env bash
# The system calls of one update swap per file: bench/swap_prog swaps N files (default 1000) and
# strace -f counts the calls between its two markers, divided by N. Needs strace.
#
# Environment: BUILD (Release build directory, default build), N (files), TMPDIR.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
N=${N:-1000}
PROG="$BUILD/bench/swap_prog"
command -v strace >/dev/null 2>&1 || { echo "swap_syscalls: skipped, strace is missing"; exit 0; }
[ -x "$PROG" ] || { echo "swap_syscalls: $PROG is missing; build the target swap_prog" >&2; exit 1; }
W=$(mktemp -d "${TMPDIR:-/tmp}/sprout-swap-XXXXXX")
trap 'rm -rf "$W"' EXIT
strace -f -qq -o "$W/trace" "$PROG" "$W/data" "$N" >/dev/null
awk -v n="$N" '
  /swap-prog-begin/ { on = 1; next }
  /swap-prog-end/ { on = 0 }
  on && $2 !~ /^<\.\.\./ { name = $2; sub(/\(.*/, "", name); c[name]++ }
  END { for (k in c) printf "%-16s %8d  %6.2f a file\n", k, c[k], c[k] / n }' "$W/trace" | sort -k2 -nr
