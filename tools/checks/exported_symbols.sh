#!/usr/bin/env bash
# Sprout's shared libraries and modules export sprout:: names only, and a module its documented
# extern "C" entries: sprout_module_abi_version and sprout_module_main (sprout/host/module_abi.h),
# sprout_create_window_backend (sprout/engine/render/window_backend.h), sprout_create_audio_device
# (sprout/engine/media/audio_output.h). Anything else exported
# (a std:: or nlohmann:: instantiation, a global of ours) fails, with its demangled name.
# usage: exported_symbols.sh LIBRARY_OR_MODULE...
set -euo pipefail
case "${1:-}" in -h | --help | "") sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
entries='^(sprout_module_abi_version|sprout_module_main|sprout_create_window_backend|sprout_create_audio_device)$'
# sprout:: in the mangled form: functions and data (N, with cv- and ref-qualifiers), type
# information, virtual tables, thunks, guard variables, local statics, thread-local wrappers.
ours='^_Z(T[ISVTC]|GV|TH|TW|Th-?n?[0-9]+_|Tv-?n?[0-9]+_-?n?[0-9]+_)?Z?N[KVRO]*6sprout'
status=0
for lib in "$@"; do
  syms=$(nm -D --defined-only "$lib" | awk '{print $NF}')
  foreign=$(grep -vE "$ours" <<<"$syms" | grep -vE "$entries" || true)
  printf '%s: %d exported, %d outside sprout::\n' "$(basename "$lib")" "$(grep -c . <<<"$syms")" \
    "$(grep -c . <<<"$foreign" || true)"
  if [ -n "$foreign" ]; then
    c++filt <<<"$foreign" | head -20 | sed 's/^/  /'
    status=1
  fi
done
exit $status
