#!/usr/bin/env bash
# Update-service benchmarks, each side by side with a reference tool on the same data:
#   1. no-op update check of CHECK_FILES files / CHECK_MB MB   vs find | xargs -P"$(nproc)" md5sum
#   2. update of UPDATE_FILES changed UPDATE_KB KB files from nginx (uncapped and --fps 60)
#                                                              vs curl --parallel --parallel-max 10
#   3. first-run extraction of an EXTRACT_MB MB, EXTRACT_ENTRIES-entry package   vs unzip -q -o
#   4. streamed download of a STREAM_MB MB zip: peak RSS (target <= 64 MB)
#   and the longest frame during the extraction and the update check (target <= 50 ms).
# Figures are printed as ratios (Sprout's wall time over the reference's); nothing is asserted.
#
# Sizes come from the environment; BENCH_SCALE multiplies all of them (BENCH_SCALE=0.1 for a
# quick run). BUILD names the Release build directory (default build/). BENCH_RUNS: runs per
# figure, the best one counts (default 3). BENCH_KEEP=1 keeps the generated data.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
PROG="$BUILD/bench/update_bench_prog"
SPROUT="$BUILD/tools/sprout/sprout"
SCALE=${BENCH_SCALE:-1}
RUNS=${BENCH_RUNS:-3}
scaled() { awk -v v="$1" -v s="$SCALE" 'BEGIN { n = int(v * s + 0.5); if (n < 1) n = 1; print n }'; }
CHECK_FILES=$(scaled "${CHECK_FILES:-5000}")
CHECK_MB=$(scaled "${CHECK_MB:-500}")
UPDATE_FILES=$(scaled "${UPDATE_FILES:-1000}")
UPDATE_KB=${UPDATE_KB:-20}
EXTRACT_ENTRIES=$(scaled "${EXTRACT_ENTRIES:-2000}")
EXTRACT_MB=$(scaled "${EXTRACT_MB:-200}")
STREAM_MB=$(scaled "${STREAM_MB:-1024}")

for tool in "$PROG" "$SPROUT"; do
  if [ ! -x "$tool" ]; then
    echo "update_bench: $tool is missing; build first (./dev build, or BUILD=<dir>)" >&2
    exit 1
  fi
done
have() { command -v "$1" >/dev/null 2>&1; }
NGINX=${SPROUT_NGINX:-$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)}

W=$(mktemp -d "${TMPDIR:-/tmp}/sprout-bench-XXXXXX")
chmod 755 "$W"  # nginx workers run as nobody when we are root
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ]; then
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
  if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "data kept in $W"; else rm -rf "$W"; fi
}
trap cleanup EXIT

# ---- helpers
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
best() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

# N files of SIZE KB of random bytes in DIR, spread over folders of at most 100 files.
random_files() {
  local dir=$1 n=$2 kb=$3 seed=$4 i=0
  while [ "$i" -lt "$n" ]; do
    local chunk=$(( n - i < 100 ? n - i : 100 )) sub
    sub="$dir/d$(( i / 100 ))"
    mkdir -p "$sub"
    head -c $(( chunk * kb * 1024 )) /dev/urandom | split -b "${kb}K" -a 3 -d - "$sub/f${seed}_"
    i=$(( i + chunk ))
  done
}
# File list (path relative to the data directory, "|", md5) of the files below data/<app>.
file_list() { (cd "$1" && find "$2" -type f | LC_ALL=C sort | xargs -d '\n' md5sum | awk '{ print $2 "|" $1 }'); }

start_nginx() {
  local root=$1 port
  [ -n "$NGINX" ] || return 1
  local T="$W/nginx"
  mkdir -p "$T"
  chmod -R a+rX "$root"
  local user=""
  [ "$(id -u)" -eq 0 ] && user="user nobody $(getent group nogroup >/dev/null && echo nogroup || echo nobody);"
  for attempt in 1 2 3 4 5; do
    port=$(( 20000 + RANDOM % 40000 ))
    cat >"$T/nginx.conf" <<CONF
$user
worker_processes 2;
pid $T/nginx.pid;
error_log $T/error.log warn;
events { worker_connections 1024; }
http {
  types { }
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $T/client_body_temp;
  proxy_temp_path $T/proxy_temp;
  fastcgi_temp_path $T/fastcgi_temp;
  uwsgi_temp_path $T/uwsgi_temp;
  scgi_temp_path $T/scgi_temp;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$port; root $root; location / { } }
}
CONF
    : >"$T/error.log"
    "$NGINX" -p "$T/" -e "$T/error.log" -c "$T/nginx.conf" -g 'daemon off;' >"$T/stderr.log" 2>&1 &
    NGINX_PID=$!
    for _ in $(seq 200); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null; then
        CDN="http://127.0.0.1:$port/"
        return 0
      fi
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
    grep -q "Address already in use" "$T/error.log" "$T/stderr.log" || { cat "$T/error.log" "$T/stderr.log" >&2; return 1; }
  done
  return 1
}

# Generated data is flushed before anything is timed: unpacking syncs its file system once, and
# that flush would otherwise also write out the benchmark's own fresh data.
settle() { sync; }

# Runs the bench program RUNS times; prints the best run's line. $1: a command run before each.
run_prog() {
  local before=$1 line best_line="" best_wall=""
  shift
  for _ in $(seq "$RUNS"); do
    eval "$before"
    line=$("$PROG" "$@" 2>"$W/prog.err") || { echo "update_bench_prog $* failed: $line" >&2; cat "$W/prog.err" >&2; return 1; }
    local wall
    wall=$(echo "$line" | field wall_s)
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_wall=$wall
      best_line=$line
      # What the longest frame was doing: the last log line before it ended.
      sed -n 's/^longest frame: #[0-9]*, [0-9.]* ms, last log line: /    longest frame after: /p' "$W/prog.err" | cut -c1-150 >"$W/best.err"
    fi
  done
  echo "$best_line"
}
# Best wall time of RUNS runs of a shell command. $1: a command run before each (untimed).
run_ref() {
  local before=$1 cmd=$2 times=""
  for _ in $(seq "$RUNS"); do
    eval "$before"
    local t0
    t0=$(now)
    eval "$cmd" >/dev/null
    times="$times $(elapsed "$t0")"
  done
  echo "$times" | best
}

report() {  # name sprout-line reference-seconds reference-name target
  local wall frame
  wall=$(echo "$2" | field wall_s)
  frame=$(echo "$2" | field longest_frame_ms)
  printf '%s\n  sprout %s s (longest frame %s ms, peak RSS %s MB); %s %s s; ratio %s (target <= %s)\n' \
    "$1" "$wall" "$frame" "$(echo "$2" | field peak_rss_mb)" "$4" "$3" "$(ratio "$wall" "$3")" "$5"
  cat "$W/best.err"
}

echo "update benchmarks in $W (scale $SCALE, best of $RUNS)"
if [ -z "$NGINX" ] || ! have curl; then
  echo "skipped: nginx and curl are needed (./dev setup installs nginx; curl: Debian package curl)"
  exit 0
fi

# ---------------------------------------------------------------- 1. no-op update check
CHECK_KB=$(( CHECK_MB * 1024 / CHECK_FILES ))
[ "$CHECK_KB" -ge 1 ] || CHECK_KB=1
C="$W/check"
mkdir -p "$C/data/mainapp" "$C/cdn/android/production/1"
random_files "$C/data/mainapp" "$CHECK_FILES" "$CHECK_KB" c
file_list "$C/data" mainapp >"$C/data/mainapp.txt"
cp "$C/data/mainapp.txt" "$C/cdn/android/production/1/mainapp.txt"
settle
start_nginx "$C/cdn"
line=$(run_prog : check --data "$C/data" --cdn "$CDN" --version 1)
ref=$(run_ref : "find '$C/data/mainapp' -type f -print0 | xargs -0 -n 64 -P$(nproc) md5sum")
report "no-op update check, $CHECK_FILES files / $(( CHECK_FILES * CHECK_KB / 1024 )) MB" "$line" "$ref" \
  "find | xargs -P$(nproc) md5sum" 1.2
CHECK_FRAME=$(echo "$line" | field longest_frame_ms)
kill -QUIT "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=
[ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$C"

# ---------------------------------------------------------------- 2. update of changed files
U="$W/update"
V2="$U/cdn/android/production/2"
mkdir -p "$U/data1/mainapp" "$V2/mainapp"
random_files "$U/data1/mainapp" "$UPDATE_FILES" "$UPDATE_KB" u
file_list "$U/data1" mainapp >"$U/data1/mainapp.txt"
random_files "$V2/mainapp" "$UPDATE_FILES" "$UPDATE_KB" u  # same names, new bytes
file_list "$V2" mainapp >"$V2/mainapp.txt"
settle
start_nginx "$U/cdn"
# The same URLs the service asks for, with the digest query.
awk -F'|' -v cdn="$CDN" -v out="$U/curl" '{ print "url = \"" cdn "android/production/2/" $1 "?ran=" $2 "\""; print "output = \"" out "/" $1 "\"" }' \
  "$V2/mainapp.txt" >"$U/curl.cfg"
reset_data="rm -rf '$U/data'; cp -a '$U/data1' '$U/data'; sync"
line=$(run_prog "$reset_data" update --data "$U/data" --cdn "$CDN" --version 2)
line60=$(run_prog "$reset_data" update --data "$U/data" --cdn "$CDN" --version 2 --fps 60)
ref=$(run_ref "rm -rf '$U/curl'" "curl -sS --no-progress-meter --parallel --parallel-max 10 --create-dirs -K '$U/curl.cfg' 2>/dev/null")
report "update of $UPDATE_FILES changed ${UPDATE_KB} KB files from nginx, uncapped" "$line" "$ref" \
  "curl --parallel --parallel-max 10" 1.3
report "update of $UPDATE_FILES changed ${UPDATE_KB} KB files from nginx, --fps 60" "$line60" "$ref" \
  "curl --parallel --parallel-max 10" "1.3 uncapped; reported only"
kill -QUIT "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=
[ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$U"

# ---------------------------------------------------------------- 3. first-run extraction
E="$W/extract"
ENTRY_KB=$(( EXTRACT_MB * 1024 / EXTRACT_ENTRIES ))
[ "$ENTRY_KB" -ge 1 ] || ENTRY_KB=1
mkdir -p "$E/content/mainapp/mainapp"
random_files "$E/content/mainapp/mainapp" "$EXTRACT_ENTRIES" "$ENTRY_KB" e
"$SPROUT" publish --content "$E/content" --out "$E/pub" --version 1 --quiet >/dev/null
rm -rf "$E/pub/cdn" "$E/content"
settle
if have unzip; then
  line=$(run_prog "rm -rf '$E/data'; sync" extract --data "$E/data" --package "$E/pub/package")
  ref=$(run_ref "rm -rf '$E/ref'; mkdir -p '$E/ref'" \
    "for z in bytes.zip mainapp.zip mainappraw.zip; do unzip -q -o '$E/pub/package/'\$z -d '$E/ref' 2>/dev/null || true; done")
  report "first-run extraction of a $(( EXTRACT_ENTRIES * ENTRY_KB / 1024 )) MB, $EXTRACT_ENTRIES-entry package" "$line" "$ref" \
    "unzip -q -o" 1.0
  EXTRACT_FRAME=$(echo "$line" | field longest_frame_ms)
else
  echo "first-run extraction: skipped, unzip is not installed (Debian package unzip)"
  EXTRACT_FRAME=n/a
fi
[ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$E"

# ---------------------------------------------------------------- 4. streamed download
S="$W/stream"
SV="$S/cdn/android/production/1"
mkdir -p "$SV" "$S/data"
head -c $(( STREAM_MB * 1024 * 1024 )) /dev/urandom >"$SV/big.zip"
echo "$(md5sum "$SV/big.zip" | cut -d' ' -f1)|$(stat -c %s "$SV/big.zip")" >"$SV/big.zip.txt"
settle
start_nginx "$S/cdn"
line=$(RUNS=1 run_prog "rm -f '$S/data/big.zip'" stream --data "$S/data" --cdn "$CDN" --version 1 --file big.zip)
printf 'streamed download of a %s MB zip\n  sprout %s s, peak RSS %s MB (target <= 64 MB), longest frame %s ms\n' \
  "$STREAM_MB" "$(echo "$line" | field wall_s)" "$(echo "$line" | field peak_rss_mb)" "$(echo "$line" | field longest_frame_ms)"
kill -QUIT "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=

echo "longest frame: extraction $EXTRACT_FRAME ms, update check $CHECK_FRAME ms (target <= 50 ms)"
