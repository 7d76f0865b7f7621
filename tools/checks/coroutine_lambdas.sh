#!/usr/bin/env bash
# GCC 12 destroys the captures of a lambda written inside a co_await operand twice (a captured
# shared_ptr or string is freed while still in use). Lambdas there may capture only by reference,
# `this` or raw pointers; anything else must be named before the co_await. This check lists every
# co_await whose operand holds a lambda with a by-value capture other than `this`.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/../.."
bad=$(git ls-files -co --exclude-standard '*.cpp' '*.h' | xargs grep -nE 'co_await[^;]*\[[^]]*\]' 2>/dev/null |
  grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' |
  awk '{
    line = $0; rest = substr(line, index(line, "co_await"));
    while (match(rest, /\[[^]]*\]/)) {
      before = substr(rest, RSTART - 1, 1);
      cap = substr(rest, RSTART + 1, RLENGTH - 2); rest = substr(rest, RSTART + RLENGTH);
      if (before ~ /[A-Za-z0-9_)\]]/) continue;  # an index, not a capture list
      n = split(cap, parts, ",");
      for (i = 1; i <= n; i++) {
        p = parts[i]; gsub(/^[ \t]+|[ \t]+$/, "", p);
        if (p == "" || p == "this" || p == "*this" || p ~ /^&/) continue;
        print line; next
      }
    }
  }' || true)
if [ -n "$bad" ]; then
  echo "lambdas with by-value captures inside co_await operands (name them first):"
  echo "$bad"
  exit 1
fi
echo "no by-value lambda captures inside co_await operands"
