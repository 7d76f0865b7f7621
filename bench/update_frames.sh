#!/usr/bin/env bash
# Frames and CPU of an uncapped update from nginx: UPDATE_FILES files (default 20,000) of
# UPDATE_KB KiB (default 20), every one changed, fetched by the update service on the real frame
# loop with no frame cap (bench/update_bench_prog update). Prints each run's wall time, frames,
# frames per wall second, and CPU seconds per wall second of the frame thread and of the whole
# process (user + system: the transport, the writers and the hashing workers too). An uncapped
# loop must run frames only when a transfer moved, a timer is due or a tween moves, so its frame
# thread stays far below a spinning loop's. Then the same for LARGE_FILES (default 10) files of
# LARGE_MB MiB (default 8) served at LARGE_RATE a connection (nginx limit_rate, default 4m): long
# transfers, where a loop that polls them spins and one that waits for them does not. Nothing is
# asserted.
#
# With BUILD_BEFORE (another Release build directory) each run alternates with that build's, and
# the min-max of the per-pair ratios of frames and of CPU per wall second is printed.
# Environment: BUILD (Release build directory, default build), RUNS (default 3), BENCH_SCALE
# (multiplies the file count).
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
PROG="$BUILD/bench/update_bench_prog"
BEFORE=${BUILD_BEFORE:+$BUILD_BEFORE/bench/update_bench_prog}
RUNS=${RUNS:-3}
SCALE=${BENCH_SCALE:-1}
FILES=$(awk -v v="${UPDATE_FILES:-20000}" -v s="$SCALE" 'BEGIN { n = int(v * s + 0.5); if (n < 1) n = 1; print n }')
KB=${UPDATE_KB:-20}
LARGE_FILES=${LARGE_FILES:-10}
LARGE_MB=${LARGE_MB:-8}
LARGE_RATE=${LARGE_RATE:-4m}
NGINX=${SPROUT_NGINX:-$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)}
for tool in "$PROG" ${BEFORE:+"$BEFORE"}; do
  [ -x "$tool" ] || { echo "update_frames: $tool is missing; build the bench target first" >&2; exit 1; }
done
[ -x "$NGINX" ] || { echo "update_frames: nginx is missing (./dev setup installs it)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "update_frames: /usr/bin/time is missing" >&2; exit 1; }

W=$(mktemp -d "${TMPDIR:-/tmp}/sprout-frames-XXXXXX")
NGINX_PID=
cleanup() {
  [ -z "$NGINX_PID" ] || stop_nginx
  rm -rf "$W"
}
trap cleanup EXIT

chmod a+rx "$W"
# shellcheck source=bench/nginx_server.sh
source bench/nginx_server.sh
# The new version on the CDN ($1 files of $2 KiB); the installed one has the same names, empty.
publish() {
  local files=$1 kb=$2
  rm -rf "$W/cdn" "$W"/blob.*
  V="$W/cdn/android/production/1"
  mkdir -p "$V" "$W/data"
  awk -v n="$files" 'BEGIN { for (i = 0; i < n; i++) printf "m/d%03d/f%03d\n", int(i / 1000), i % 1000 }' >"$W/names"
  (cd "$V" && sed 's|/[^/]*$||' "$W/names" | sort -u | xargs mkdir -p)
  head -c $((files * kb * 1024)) /dev/urandom | split -b $((kb * 1024)) -a 7 -d - "$W/blob."
  paste -d' ' <(ls "$W"/blob.* | sort) "$W/names" | while read -r blob name; do mv "$blob" "$V/$name"; done
  (cd "$V" && xargs md5sum <"$W/names" | awk '{ print $2 "|" $1 }') >"$V/mainapp.txt"
  sed 's/|.*/|d41d8cd98f00b204e9800998ecf8427e/' "$V/mainapp.txt" >"$W/old.txt"
}
reset_data() {
  rm -rf "$W/data" "$W/cache"
  mkdir -p "$W/data"
  (cd "$W/data" && sed 's|/[^/]*$||' "$W/names" | sort -u | xargs mkdir -p && xargs touch <"$W/names")
  cp "$W/old.txt" "$W/data/mainapp.txt"
  sync
}

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
# One run of `prog`: prints "frames wall_s cpu_s result frame_thread_cpu_s".
run() {
  local prog=$1 line cpu
  reset_data
  line=$(/usr/bin/time -f 'cpu=%U %S' -o "$W/time" "$prog" update --data "$W/data" --cdn "$CDN" \
    --version 1 --limit 1200 2>/dev/null) || true
  cpu=$(awk '/^cpu=/ { sub("cpu=", ""); print $1 + $2 }' "$W/time")
  echo "$(field frames "$line") $(field wall_s "$line") $cpu $(sed -n 's/.*result=\([^ ]*\).*/\1/p' <<<"$line") $(field frame_thread_cpu_s "$line")"
}
show() {  # label, "frames wall cpu result frame_thread_cpu"
  read -r f w c r m <<<"$2"
  awk -v l="$1" -v f="$f" -v w="$w" -v c="$c" -v r="$r" -v m="$m" 'BEGIN {
    printf "  %-7s %s: %.2f s, %d frames, %.0f frames/s, CPU s per wall s: frame thread %.2f, process %.2f\n", l, r, w, f, f / w, m / w, c / w }'
}
minmax() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd- -; }
# $1 files of $2 KiB served at $3 a connection (0: no limit), RUNS times.
scenario() {
  publish "$1" "$2"
  start_nginx "$W/cdn" "$3"
  local at=""
  [ "$3" = 0 ] || at=" at $3/s a connection"
  echo "uncapped update of $1 x $2 KiB from nginx$at (load: $(uptime | sed 's/.*load average: //'))"
  local frame_ratios=() cpu_ratios=() main_ratios=() now old f1 w1 c1 m1 f0 w0 c0 m0
  for _ in $(seq "$RUNS"); do
    now=$(run "$PROG")
    show after "$now"
    [ -n "$BEFORE" ] || continue
    old=$(run "$BEFORE")
    show before "$old"
    read -r f1 w1 c1 _ m1 <<<"$now"
    read -r f0 w0 c0 _ m0 <<<"$old"
    frame_ratios+=("$(awk -v a="$f1" -v b="$f0" 'BEGIN { printf "%.5f", a / (b > 0 ? b : 1) }')")
    main_ratios+=("$(awk -v a="$m1" -v wa="$w1" -v b="$m0" -v wb="$w0" 'BEGIN { printf "%.3f", (a / wa) / (b > 0 ? b / wb : 1) }')")
    cpu_ratios+=("$(awk -v a="$c1" -v wa="$w1" -v b="$c0" -v wb="$w0" 'BEGIN { printf "%.3f", (a / wa) / (b > 0 ? b / wb : 1) }')")
  done
  [ -z "$BEFORE" ] || printf '  after/before (min-max of %s pairs): frames %sx; CPU per wall second: frame thread %sx, process %sx\n' \
    "$RUNS" "$(minmax "${frame_ratios[@]}")" "$(minmax "${main_ratios[@]}")" "$(minmax "${cpu_ratios[@]}")"
  stop_nginx
}
scenario "$FILES" "$KB" 0
scenario "$LARGE_FILES" $((LARGE_MB * 1024)) "$LARGE_RATE"
