#!/usr/bin/env bash
# The library runs inside a host game's process, so it never changes the process locale and never
# lets it change what the library reads or writes. This check lists, in every library folder
# (everything but tools/, bench/, fuzz/, examples/), calls that set the locale or that parse,
# format or classify text by it: setlocale, std::locale::global, the <cctype> classes,
# strtod/atoi and friends, std::stod/stoi and friends, and printf-family floats into strings.
# Use sprout/engine/core/text.h (IsAsciiAlnum, Lower, ParseDouble…), std::from_chars/std::to_chars, or a
# stream imbued with std::locale::classic().
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/../.."
calls='setlocale|locale::global|is(alnum|alpha|digit|xdigit|space|blank|upper|lower|punct|print|graph|cntrl)|to(lower|upper)'
calls+='|strto(d|f|ld|l|ul|ll|ull|imax|umax)|ato(f|i|l|ll)|sto(d|f|ld|i|l|ul|ll|ull)'
bad=$(git ls-files -co --exclude-standard '*.cpp' '*.h' | grep -vE '^(tools|bench|fuzz|examples)/' |
  xargs grep -nE "(^|[^A-Za-z0-9_.>])($calls)[[:space:]]*\(|#include[[:space:]]*<(cctype|ctype\.h)>|s(n)?printf[[:space:]]*\(.*%[-+ #0-9.*]*(L)?[fFeEgGaA]" 2>/dev/null |
  grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)
if [ -n "$bad" ]; then
  echo "locale-dependent calls in library code (use sprout/engine/core/text.h, std::from_chars/to_chars or the classic locale):"
  echo "$bad"
  exit 1
fi
echo "no locale-dependent calls in library code"
