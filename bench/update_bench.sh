#!/usr/bin/env bash
# Sprout side by side with reference tools, as one table (run by ./dev bench):
#
#   work | Sprout | reference | ratio | target
#
# The Sprout side is always the real program: `sprout launch` of the Release build, timed from
# its --trace (milliseconds of each step, log line and long frame). References:
#   idle          `sprout launch` waiting on a CDN that answers after 60 s: CPU-seconds per
#                 wall-second of the whole process (no reference)
#   no-op check   find DIR -type f -print0 | xargs -0 -n 64 -P$(nproc) md5sum, at CHECK_FILES
#                 and CHECK_FILES_LARGE files (from the probe to "no update")
#   extraction    unzip -q -o of the package's three zips, compressible and incompressible
#                 content (from the first package copy to the report, which the launch makes
#                 after a 0.1 s pause)
#   update        at each of UPDATE_COUNTS files (default 1000 20000 100000, UPDATE_KB KiB each,
#                 every file changed), uncapped, against curl --parallel --parallel-max 10
#                 fetching the same URLs into a fresh folder, and the same curl followed by
#                 `sync -f` of that folder (the update makes its files durable before it
#                 switches to them); the three run in turn, and each reference has its own
#                 per-pair ratios. At the first count also at --fps 60 with the default of one
#                 transfer start per frame and with "downloadStartsPerFrame": 10, against the
#                 plain curl (from the probe to "OnComplete mainapp")
#   package       a STREAM_MB sub-app package downloaded and checked against its description,
#                 against the same download without a description (so unchecked); from the
#                 transfer's start to the unpack (the bytes are no zip, so the unpack fails at once);
#                 uncapped and at PACKAGE_RATE (nginx limit_rate, default 200m = 200 MiB/s)
#   longest frame the longest single frame during extraction, check and update, over all runs
# Each figure is the median of RUNS runs, Sprout and reference alternating; ratios are the
# median of the per-pair ratios, with their min-max. Nothing is asserted: a ratio never fails
# the build.
#
# Environment: BUILD (Release build directory, default build), RUNS (default 5), BENCH_SCALE
# (multiplies every size, e.g. 0.1 for a quick run), BENCH_ONLY (some of: idle check extract
# update package; default all), BENCH_KEEP=1 keeps the data, BENCH_LOG=1 prints each run's
# figures as it goes.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
SPROUT="$BUILD/tools/sprout/sprout"
MODULE="$BUILD/examples/libsprout_game_module.so"
RUNS=${RUNS:-5}
SCALE=${BENCH_SCALE:-1}
scaled() { awk -v v="$1" -v s="$SCALE" 'BEGIN { n = int(v * s + 0.5); if (n < 1) n = 1; print n }'; }
CHECK_FILES=$(scaled "${CHECK_FILES:-5000}")
CHECK_FILES_LARGE=$(scaled "${CHECK_FILES_LARGE:-20000}")
CHECK_MB=$(scaled "${CHECK_MB:-500}")
EXTRACT_ENTRIES=$(scaled "${EXTRACT_ENTRIES:-2000}")
EXTRACT_MB=$(scaled "${EXTRACT_MB:-200}")
UPDATE_COUNTS=$(for n in ${UPDATE_COUNTS:-1000 20000 100000}; do scaled "$n"; done | tr '\n' ' ')
UPDATE_KB=${UPDATE_KB:-20}
STREAM_MB=$(scaled "${STREAM_MB:-1024}")
PACKAGE_RATE=${PACKAGE_RATE:-200m}  # nginx limit_rate of the package row's second run
IDLE_WINDOWS=${IDLE_WINDOWS:-5}
IDLE_WINDOW_S=${IDLE_WINDOW_S:-3}  # the probe gives up on a silent CDN after about 18 s

have() { command -v "$1" >/dev/null 2>&1; }
NGINX=${SPROUT_NGINX:-$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)}
if [ ! -x "$SPROUT" ]; then
  echo "update_bench: $SPROUT is missing; build first (./dev build, or BUILD=<dir>)" >&2
  exit 1
fi
missing=""
for tool in curl unzip openssl md5sum; do have "$tool" || missing="$missing $tool"; done
[ -n "$NGINX" ] || missing="$missing nginx"
if [ -n "$missing" ]; then
  echo "update_bench: skipped, missing:$missing (./dev setup installs them)"
  exit 0
fi

W=$(mktemp -d "${TMPDIR:-/tmp}/sprout-bench-XXXXXX")
chmod 755 "$W"  # nginx workers run as nobody when we are root
NGINX_PID=
BG_PIDS=()
cleanup() {
  [ -n "$NGINX_PID" ] && { kill -QUIT "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; }
  for p in "${BG_PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "data kept in $W"; else rm -rf "$W"; fi
}
trap cleanup EXIT

# ---------------------------------------------------------------- helpers
wanted() { [ -z "${BENCH_ONLY:-}" ] || [[ " $BENCH_ONLY " == *" $1 "* ]]; }
now() { date +%s.%N; }
log() { [ "${BENCH_LOG:-0}" = 1 ] && echo "  $*" >&2 || true; }
# Median of the numbers on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "n/a"; exit } if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minmax() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%.2f-%.2f", lo, hi; else print "n/a" }'; }
maxof() { sort -g | tail -1; }

# Seconds from the first trace line that starts with $2 to the first later one that starts with $3
# (a line is "<ms> <kind> <text>"; the patterns match "<kind> <text>"). Empty when either is missing.
span() {
  awk -v a="$2" -v b="$3" '{ rest = substr($0, length($1) + 2) }
    !t0 && index(rest, a) == 1 { t0 = $1; next }
    t0 && index(rest, b) == 1 { printf "%.3f\n", ($1 - t0) / 1000; exit }' "$1"
}
# The longest frame (ms) between those two lines, the frame that holds the last one included.
longest_frame() {
  awk -v a="$2" -v b="$3" '{ rest = substr($0, length($1) + 2) }
    !t0 && index(rest, a) == 1 { t0 = $1; next }
    t0 && !t1 && index(rest, b) == 1 { t1 = $1; next }
    t0 && $2 == "frame" && (!t1 || !after) { if ($3 > m) m = $3; if (t1) after = 1 }
    END { printf "%.1f\n", m + 0 }' "$1"
}

# N files of SIZE KB below DIR, in folders of 100; KIND random (incompressible) or text (hex
# digits of random bytes, about 3:1 under deflate).
make_files() {
  local dir=$1 n=$2 kb=$3 kind=$4 seed=$5 i=0
  while [ "$i" -lt "$n" ]; do
    local chunk=$(( n - i < 100 ? n - i : 100 )) sub="$dir/d$(( i / 100 ))" bytes
    bytes=$(( chunk * kb * 1024 ))
    mkdir -p "$sub"
    if [ "$kind" = random ]; then
      head -c "$bytes" /dev/urandom
    else
      # (od is cut off by the second head: that SIGPIPE is expected)
      { head -c $(( bytes / 3 + 1024 )) /dev/urandom | od -An -vtx1 || true; } | head -c "$bytes"
    fi | split -b "${kb}K" -a 3 -d - "$sub/f${seed}_"
    i=$(( i + chunk ))
  done
}
# The file list of data/<app> as the update reads it: "path|md5", paths relative to data/.
file_list() { (cd "$1" && find "$2" -type f | LC_ALL=C sort | xargs -d '\n' md5sum | awk '{ print $2 "|" $1 }'); }

# shellcheck source=bench/nginx_server.sh
source bench/nginx_server.sh

# One `sprout launch` with a trace; extra arguments are passed on. Output and trace go to
# $W/launch.{out,trace}; a launch that fails is no failure here (the trace tells what happened).
launch() {
  local pkg=$1 data=$2
  shift 2
  "$SPROUT" launch --package "$pkg" --data "$data" --quiet --timeout 300 --trace "$W/launch.trace" "$@" \
    >"$W/launch.out" 2>&1 || true
}
# Seconds a shell command takes.
timed() {
  local t0
  t0=$(now)
  eval "$1" >/dev/null 2>&1 || true
  awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}

# Where offline launches look for the ads configuration: nothing listens there (the build's
# default, 127.0.0.1:8765, may be a demo someone runs).
NO_SERVER="http://127.0.0.1:9/none.json"

# ---------------------------------------------------------------- the table
ROWS=()
row() { ROWS+=("$1"$'\t'"$2"$'\t'"$3"$'\t'"$4"$'\t'"$5"); }
# A measured pair: work, Sprout times, reference times (one per line, paired by order), ref name, target.
pair_row() {
  local work=$1 s=$2 r=$3 ref=$4 target=$5 ratios
  ratios=$(paste <(echo "$s") <(echo "$r") | awk '$2 > 0 { printf "%.4f\n", $1 / $2 }')
  row "$work" "$(echo "$s" | median) s" "$(echo "$r" | median) s  $ref" \
    "$(printf '%.2f' "$(echo "$ratios" | median)") ($(echo "$ratios" | minmax))" "$target"
}
print_table() {
  local fmt='%-52s  %-12s  %-44s  %-20s  %s\n'
  # shellcheck disable=SC2059
  printf "$fmt" "work" "Sprout" "reference" "ratio (min-max)" "target"
  printf '%.0s-' $(seq 150)
  echo
  for r in "${ROWS[@]}"; do
    IFS=$'\t' read -r a b c d e <<<"$r"
    # shellcheck disable=SC2059
    printf "$fmt" "$a" "$b" "$c" "$d" "$e"
  done
}

echo "Sprout vs reference tools ($(nproc) cores, median of $RUNS alternating runs, scale $SCALE; data in $W)" >&2

# A small main app: what the extraction of the check, idle and package runs unpacks.
tiny_content() {
  mkdir -p "$1/mainapp/mainapp"
  echo "tiny" >"$1/mainapp/mainapp/tiny.txt"
}
# Publishes CONTENT as version VERSION into OUT, with the update switched on and a 60 s budget.
publish() {
  local content=$1 out=$2 version=$3
  shift 3
  "$SPROUT" publish --content "$content" --out "$out" --version "$version" --update-mode --time-out 60 --quiet "$@" >/dev/null
}
# A data directory with the package unpacked, made by an offline launch.
extracted_data() {
  local pkg=$1 data=$2
  rm -rf "$data"
  launch "$pkg" "$data" --offline --ads-config "$NO_SERVER"
  [ -f "$data/mainapp.txt" ] || { echo "update_bench: the extraction of $pkg failed:" >&2; cat "$W/launch.out" >&2; exit 1; }
}

# ---------------------------------------------------------------- 1. idle on a silent CDN
idle_row() {
I="$W/idle"
mkdir -p "$I"
tiny_content "$I/content"
publish "$I/content" "$I/pub" 1
extracted_data "$I/pub/package" "$I/data"
"$SPROUT" serve --root "$I/pub/cdn" --port 0 --delay-ms 60000 --quiet >"$I/serve.log" 2>&1 &
SERVE_PID=$!
BG_PIDS+=("$SERVE_PID")
for _ in $(seq 100); do grep -q "127.0.0.1:" "$I/serve.log" && break; sleep 0.05; done
SILENT="http://$(grep -o '127.0.0.1:[0-9]*' "$I/serve.log" | head -1)/"
"$SPROUT" launch --package "$I/pub/package" --data "$I/data" --cdn "$SILENT" --ads-config "${SILENT}config.json" \
  --quiet --timeout 120 --trace "$I/trace" >"$I/launch.out" 2>&1 &
LAUNCH_PID=$!
BG_PIDS+=("$LAUNCH_PID")
# CPU time of every thread of the process, in seconds.
cpu_of() { { cat /proc/"$1"/task/*/schedstat 2>/dev/null || true; } | awk '{ s += $1 } END { printf "%.6f\n", s / 1e9 }'; }
for _ in $(seq 200); do grep -q "log CheckURL:" "$I/trace" 2>/dev/null && break; sleep 0.05; done
IDLE=""
for _ in $(seq "$IDLE_WINDOWS"); do
  c0=$(cpu_of "$LAUNCH_PID"); t0=$(now)
  sleep "$IDLE_WINDOW_S"
  c1=$(cpu_of "$LAUNCH_PID"); t1=$(now)
  kill -0 "$LAUNCH_PID" 2>/dev/null || break  # it stopped waiting: the window does not count
  IDLE="$IDLE$(awk -v a="$c0" -v b="$c1" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.3f", 100 * (b - a) / (e - s) }')"$'\n'
done
kill "$LAUNCH_PID" 2>/dev/null || true
kill -KILL "$SERVE_PID" 2>/dev/null || true  # its answers are held back for a minute
wait "$LAUNCH_PID" "$SERVE_PID" 2>/dev/null || true
BG_PIDS=()
IDLE=$(echo "$IDLE" | grep -v '^$')
log "idle % of a core: $(echo "$IDLE" | tr '\n' ' ')"
row "sprout launch waiting on a CDN silent for 60 s" "$(printf '%.2f' "$(echo "$IDLE" | median)") % core" \
  "- (CPU-s per wall-s; windows $(echo "$IDLE" | minmax) %)" "-" "< 1 % of a core"
[ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$I"
}
wanted idle && idle_row

# ---------------------------------------------------------------- 2. no-op update check
CHECK_FRAMES=""
check_row() {
  local files=$1 C="$W/check$1" kb
  kb=$(( CHECK_MB * 1024 / files ))
  [ "$kb" -ge 1 ] || kb=1
  mkdir -p "$C"
  tiny_content "$C/content"
  publish "$C/content" "$C/pub" 1
  extracted_data "$C/pub/package" "$C/data"
  # The installed tree: FILES files, and the list naming them; the CDN serves the same list.
  make_files "$C/data/mainapp" "$files" "$kb" random c
  file_list "$C/data" mainapp >"$C/data/mainapp.txt"
  cp "$C/data/mainapp.txt" "$C/pub/cdn/android/production/1/mainapp.txt"
  sync
  start_nginx "$C/pub/cdn"
  local s="" r="" f=""
  launch "$C/pub/package" "$C/data" --cdn "$CDN" --ads-config "${CDN}none.json"  # warms the cache
  for _ in $(seq "$RUNS"); do
    launch "$C/pub/package" "$C/data" --cdn "$CDN" --ads-config "${CDN}none.json"
    local t
    t=$(span "$W/launch.trace" "log CheckURL:" "log MainAppLauch")
    [ -n "$t" ] || { echo "update_bench: the check did not end in \"no update\":" >&2; cat "$W/launch.out" >&2; exit 1; }
    s="$s$t"$'\n'
    f="$f$(longest_frame "$W/launch.trace" "log CheckURL:" "log MainAppLauch")"$'\n'
    r="$r$(timed "find '$C/data/mainapp' -type f -print0 | xargs -0 -n 64 -P$(nproc) md5sum")"$'\n'
    log "check $files: sprout $t s, reference $(echo "$r" | tail -2 | head -1) s"
  done
  stop_nginx
  pair_row "no-op check, $files files / $(( files * kb / 1024 )) MB" "$(echo "$s" | grep -v '^$')" \
    "$(echo "$r" | grep -v '^$')" "find | xargs -P$(nproc) md5sum" "<= 1.1"
  CHECK_FRAMES="$CHECK_FRAMES$(echo "$f" | grep -v '^$' | maxof)"$'\n'
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$C"
}
if wanted check; then
  check_row "$CHECK_FILES"
  check_row "$CHECK_FILES_LARGE"
fi

# ---------------------------------------------------------------- 3. first-run extraction
EXTRACT_FRAMES=""
extract_row() {
  local kind=$1 target=$2 E="$W/extract-$1" kb
  kb=$(( EXTRACT_MB * 1024 / EXTRACT_ENTRIES ))
  [ "$kb" -ge 1 ] || kb=1
  make_files "$E/content/mainapp/mainapp" "$EXTRACT_ENTRIES" "$kb" "$kind" e
  publish "$E/content" "$E/pub" 1
  rm -rf "$E/content" "$E/pub/cdn"
  sync
  local s="" r="" f=""
  for _ in $(seq "$RUNS"); do
    rm -rf "$E/data" "$E/cache"
    sync
    launch "$E/pub/package" "$E/data" --offline --ads-config "$NO_SERVER"
    local t
    t=$(span "$W/launch.trace" "log CopyFile:" "log ======Enter Game")
    [ -n "$t" ] || { echo "update_bench: the extraction did not end:" >&2; cat "$W/launch.out" >&2; exit 1; }
    s="$s$t"$'\n'
    f="$f$(longest_frame "$W/launch.trace" "log CopyFile:" "log ======Enter Game")"$'\n'
    rm -rf "$E/ref"
    mkdir -p "$E/ref"
    sync
    r="$r$(timed "for z in bytes.zip mainapp.zip mainappraw.zip; do [ -f '$E/pub/package/'\$z ] && unzip -q -o '$E/pub/package/'\$z -d '$E/ref'; done")"$'\n'
    log "extraction $kind: sprout $t s, reference $(echo "$r" | grep -v '^$' | tail -1) s"
  done
  pair_row "extraction, $(( EXTRACT_ENTRIES * kb / 1024 )) MB / $EXTRACT_ENTRIES entries, $3" \
    "$(echo "$s" | grep -v '^$')" "$(echo "$r" | grep -v '^$')" "unzip -q -o" "$target"
  EXTRACT_FRAMES="$EXTRACT_FRAMES$(echo "$f" | grep -v '^$' | maxof)"$'\n'
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$E"
}
if wanted extract; then
  extract_row text "<= 0.6" "compressible"
  extract_row random "<= 0.8" "incompressible"
fi

# ---------------------------------------------------------------- 4. update of changed files
UPDATE_FRAMES=""
update_rows() {
local UPDATE_FILES=$1 first=$2
U="$W/update"
rm -rf "$U"
make_files "$U/v1/mainapp/mainapp" "$UPDATE_FILES" "$UPDATE_KB" random u
make_files "$U/v2/mainapp/mainapp" "$UPDATE_FILES" "$UPDATE_KB" random u  # same names, new bytes
# Version 2 of the configuration with version 1 of the content built in: the launch updates.
publish "$U/v1" "$U/pub" 2
publish "$U/v2" "$U/pub" 2 --no-package --replace  # never served yet
extracted_data "$U/pub/package" "$U/installed"
# The same package asking for ten transfer starts a frame.
cp -a "$U/pub/package" "$U/package10"
sed -i 's/"UpdateMode": true,/"UpdateMode": true, "downloadStartsPerFrame": 10,/' "$U/package10/config.json"
grep -q '"downloadStartsPerFrame": 10' "$U/package10/config.json" || { echo "update_bench: cannot edit config.json" >&2; exit 1; }
start_nginx "$U/pub/cdn"
# The requests the service makes for the changed files, written into a fresh folder.
V2="$U/pub/cdn/android/production/2"
awk -F'|' -v cdn="$CDN" -v out="$U/ref" '{ print "url = \"" cdn "android/production/2/" $1 "?ran=" $2 "\""; print "output = \"" out "/" $1 "\"" }' \
  "$V2/mainapp.txt" >"$U/curl.cfg"
CURL="curl -sS --parallel --parallel-max 10 --create-dirs -K '$U/curl.cfg'"
CURL_SYNC="$CURL && sync -f '$U/ref'"
fresh_ref() { rm -rf "$U/ref"; sync; }
update_row() {
  local work=$1 pkg=$2 target=$3 synced=$4
  shift 4
  local s="" r="" q="" f=""
  for _ in $(seq "$RUNS"); do
    rm -rf "$U/data" "$U/cache"
    cp -a "$U/installed" "$U/data"
    sync
    launch "$pkg" "$U/data" --cdn "$CDN" --ads-config "${CDN}none.json" "$@"
    local t
    t=$(span "$W/launch.trace" "log CheckURL:" "log OnComplete mainapp")
    [ -n "$t" ] || { echo "update_bench: the update did not complete:" >&2; cat "$W/launch.out" >&2; exit 1; }
    s="$s$t"$'\n'
    f="$f$(longest_frame "$W/launch.trace" "log CheckURL:" "log OnComplete mainapp")"$'\n'
    fresh_ref
    r="$r$(timed "$CURL")"$'\n'
    if [ "$synced" = yes ]; then
      fresh_ref
      q="$q$(timed "$CURL_SYNC")"$'\n'
    fi
    log "$work: sprout $t s, curl $(echo "$r" | grep -v '^$' | tail -1) s${q:+, curl + sync -f $(echo "$q" | grep -v '^$' | tail -1) s}"
  done
  pair_row "$work" "$(echo "$s" | grep -v '^$')" "$(echo "$r" | grep -v '^$')" "curl --parallel-max 10, fresh folder" "$target"
  [ "$synced" = yes ] && pair_row "  the same against curl + sync -f" "$(echo "$s" | grep -v '^$')" \
    "$(echo "$q" | grep -v '^$')" "curl --parallel-max 10 + sync -f" "<= 1.0"
  UPDATE_FRAMES="$UPDATE_FRAMES$(echo "$f" | grep -v '^$' | maxof)"$'\n'
}
update_row "update, $UPDATE_FILES x $UPDATE_KB KiB from nginx, uncapped" "$U/pub/package" "reported" yes
if [ "$first" = yes ]; then
  update_row "  the same at 60 fps, 1 start a frame" "$U/pub/package" "reported" no --fps 60
  update_row "  the same at 60 fps, downloadStartsPerFrame 10" "$U/package10" "reported" no --fps 60
fi
stop_nginx
[ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$U"
}
if wanted update; then
  first=yes
  for n in $UPDATE_COUNTS; do
    update_rows "$n" "$first"
    first=no
  done
fi

# ---------------------------------------------------------------- 5. package download, then verify
package_row() {
P="$W/package"
mkdir -p "$P/content/mainapp/bytes" "$P/keys"
tiny_content "$P/content"
if [ -f "$MODULE" ]; then
  # The sample game module downloads the sub-app "racer" after the hand-over; it is signed, as
  # the launcher requires.
  for m in corelib syslib syscore; do echo "SPROUTMETA $m.module" >"$P/content/mainapp/bytes/$m.module.bytes"; done
  cp "$MODULE" "$P/content/mainapp/bytes/GameLogic.module.bytes"
  openssl genpkey -algorithm ed25519 -out "$P/keys/private.pem" 2>/dev/null
  openssl pkey -in "$P/keys/private.pem" -pubout -out "$P/keys/public.pem" 2>/dev/null
  publish "$P/content" "$P/pub" 1 --sign-key "$P/keys/private.pem"
  extracted_data "$P/pub/package" "$P/installed"
  R0="$P/pub/cdn/android/production/1"  # the module asks for the launch's version
  mkdir -p "$R0"
  echo "racer" >"$R0/racer.txt"
  head -c $(( STREAM_MB * 1024 * 1024 )) /dev/urandom >"$R0/racer.zip"
  DESCRIPTION="$(md5sum "$R0/racer.zip" | cut -d' ' -f1)|$(stat -c %s "$R0/racer.zip")"
  sync
  package_run() {  # $1: with the description or not; prints the seconds
    if [ "$1" = yes ]; then echo "$DESCRIPTION" >"$R0/racer.zip.txt"; else rm -f "$R0/racer.zip.txt"; fi
    rm -rf "$P/data" "$P/cache"
    cp -a "$P/installed" "$P/data"
    launch "$P/pub/package" "$P/data" --cdn "$CDN" --ads-config "${CDN}none.json" \
      --public-key "$P/keys/public.pem" --play 600
    local t
    t=$(span "$W/launch.trace" "log Download...${CDN}android/production/1/racer.zip" "log UnZip fail:")
    [ -n "$t" ] || { echo "update_bench: the package download did not end as expected:" >&2; tail -20 "$W/launch.out" >&2; exit 1; }
    echo "$t"
  }
  # Uncapped, loopback delivers faster than one core computes MD5 (about 0.8 GB/s), so the digest
  # bounds that row; at a rate a CDN link really has, the digest computed while the chunks are
  # written should hide inside the transfer.
  local rate label
  for rate in 0 "$PACKAGE_RATE"; do
    if [ "$rate" = 0 ]; then label="uncapped"; else label="at ${rate%m} MiB/s"; fi
    start_nginx "$P/pub/cdn" "$rate"
    s="" r=""
    for _ in $(seq "$RUNS"); do
      s="$s$(package_run yes)"$'\n'
      r="$r$(package_run no)"$'\n'
      log "package $label: checked $(echo "$s" | grep -v '^$' | tail -1) s, unchecked $(echo "$r" | grep -v '^$' | tail -1) s"
    done
    pair_row "$STREAM_MB MiB package: download, then verify, $label" "$(echo "$s" | grep -v '^$')" "$(echo "$r" | grep -v '^$')" \
      "the same download unverified" "<= 1.10"
    stop_nginx
  done
else
  row "$STREAM_MB MiB package: download, then verify" "skipped" "(no sample game module: $MODULE)" "-" "<= 1.10"
fi
[ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$P"
}
wanted package && package_row

# ---------------------------------------------------------------- longest frames
frames() { echo "$1" | grep -v '^$' | tr '\n' ' ' | sed 's/ $//; s/ / ms, /g; s/$/ ms/'; }
wanted extract && row "longest frame: extraction (compressible, not)" "$(echo "$EXTRACT_FRAMES" | grep -v '^$' | maxof) ms" \
  "- (each: $(frames "$EXTRACT_FRAMES"))" "-" "<= 16 ms"
wanted check && row "longest frame: check ($CHECK_FILES, $CHECK_FILES_LARGE files)" "$(echo "$CHECK_FRAMES" | grep -v '^$' | maxof) ms" \
  "- (each: $(frames "$CHECK_FRAMES"))" "-" "<= 16 ms"
wanted update && row "longest frame: update (uncapped, 60 fps x2)" "$(echo "$UPDATE_FRAMES" | grep -v '^$' | maxof) ms" \
  "- (each: $(frames "$UPDATE_FRAMES"))" "-" "<= 16 ms"

print_table
