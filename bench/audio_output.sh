#!/usr/bin/env bash
# Sound output latency and underruns: a 60 s session (bench/audio_output_bench_prog.cpp) through
# SDL's dummy and disk audio drivers (no sound card needed), with a 1024-frame buffer and then
# a 256-frame one, with the machine's load. Exits non-zero when a session had an underrun.
#   bench/audio_output.sh [SECONDS]   (BUILD=build by default)
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
SECONDS_=${1:-60}
export SPROUT_AUDIO_MODULE="$PWD/$BUILD/tools/sprout/libsprout_audio.so"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "load: $(uptime)"
status=0
SDL_AUDIODRIVER=dummy "$BUILD/bench/audio_output_bench_prog" "$SECONDS_" || status=1
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/disk.raw" "$BUILD/bench/audio_output_bench_prog" \
  "$SECONDS_" 2>/dev/null || status=1
# A small buffer: 5.3 ms of latency, the least a loaded machine may keep fed.
SDL_AUDIODRIVER=dummy "$BUILD/bench/audio_output_bench_prog" "$SECONDS_" 8 256 || status=1
echo "load: $(uptime)"
exit $status
