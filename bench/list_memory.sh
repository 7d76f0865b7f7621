#!/usr/bin/env bash
# Peak memory of a no-op update check whose file list is large: LIST_ENTRIES files (default
# 700,000, about 30 MiB of list, just under the 32 MiB a list may have), all present and
# unchanged in the data directory, so the check fetches the list, compares it with the local one,
# hashes every file and finds nothing to do. Then the same list with CHANGED_FILES (default 5) of
# its digests changed: an update that fetches those files, swaps them in and writes the new list.
# Prints each run's peak RSS and wall time; nothing is asserted. The files are empty and live in
# /dev/shm when it exists (creating them is most of the run). BUILD names the Release build
# directory (default build/); BENCH_SCALE scales the count.
#
# The no-op check runs RUNS times (default 3) alternating with `md5sum -c` over the same files
# (its peak RSS from /usr/bin/time), and prints the min-max of the per-pair ratios of peak memory.
# With BUILD_BEFORE (another Release build directory) each Sprout run alternates with that build's
# and the busiest frames are compared too (longest_frame_cpu_ms: the frame thread's CPU time in
# one frame, which a loaded machine does not inflate as it does the frame's wall time).
#
# Then an update of UPDATE_FILES (default 100,000) files, every one changed: the longest frame
# (planning what to fetch and queueing it must not hold up a frame), RUNS times.
#
# Then the peak memory of an update whose ENDLESS_FILES changed files (default 10) never end: a
# small server (python3) answers each with a body without length that never stops, so every
# file is cut off at ENDLESS_MB (default 256, the bench's maxDownloadBytes) and the update
# fails; the files are streamed to disk in $TMPDIR, so memory must not follow their size.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
PROG="$BUILD/bench/update_bench_prog"
SPROUT="$BUILD/tools/sprout/sprout"
SCALE=${BENCH_SCALE:-1}
ENTRIES=$(awk -v v="${LIST_ENTRIES:-700000}" -v s="$SCALE" 'BEGIN { n = int(v * s + 0.5); if (n < 1) n = 1; print n }')
for tool in "$PROG" "$SPROUT"; do
  [ -x "$tool" ] || { echo "list_memory: $tool is missing; build first (./dev bench, or BUILD=<dir>)" >&2; exit 1; }
done

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
W=$(mktemp -d "$base/sprout-list-XXXXXX")
SERVER_PID=
cleanup() {
  # A killed server's wait is non-zero: that must not skip the removal below.
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$W"
}
trap cleanup EXIT

# Lines like "m/d123/f456|<md5 of nothing>", 45 bytes each (short, so 700,000 fit the list
# limit); 1,000 files a folder.
mkdir -p "$W/data/mainapp" "$W/cdn/android/production/1"
awk -v n="$ENTRIES" 'BEGIN { for (i = 0; i < n; i++)
  printf "m/d%03d/f%03d|d41d8cd98f00b204e9800998ecf8427e\n", int(i / 1000), i % 1000 }' \
  >"$W/data/mainapp.txt"
cp "$W/data/mainapp.txt" "$W/cdn/android/production/1/mainapp.txt"
(cd "$W/data" && cut -d'|' -f1 mainapp.txt | sed 's|/[^/]*$||' | sort -u | xargs mkdir -p &&
  cut -d'|' -f1 mainapp.txt | xargs touch)

port=$(awk 'BEGIN { srand(); print 20000 + int(rand() * 20000) }')
wait_for_list() {  # until the server on $port serves the list
  for _ in $(seq 50); do
    curl -fs -o /dev/null "http://127.0.0.1:$port/android/production/1/mainapp.txt" && break
    sleep 0.1
  done
}
serve_cdn() {  # `sprout serve` of $W/cdn on $port
  "$SPROUT" serve --root "$W/cdn" --port "$port" --quiet >/dev/null 2>&1 &
  SERVER_PID=$!
  wait_for_list
}
serve_cdn

RUNS=${RUNS:-3}
BEFORE=${BUILD_BEFORE:+$BUILD_BEFORE/bench/update_bench_prog}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
ratios=() before_ratios=()
awk '{ print $2 "  " $1 }' FS='|' "$W/data/mainapp.txt" | grep -v '^ *$' >"$W/md5sums"
printf 'no-op check of a %s-entry, %s MB list\n' "$ENTRIES" "$(du -m "$W/data/mainapp.txt" | cut -f1)"
for run in $(seq "$RUNS"); do
  line=$("$PROG" check --data "$W/data" --cdn "http://127.0.0.1:$port/" --version 1 --limit 1200 2>"$W/err") || true
  printf '  %s\n' "$(grep '^longest frame' "$W/err")"
  ref_kb=$(cd "$W/data" && /usr/bin/time -f %M md5sum -c --quiet "$W/md5sums" 2>&1 >/dev/null | tail -1)
  sprout_mb=$(field peak_rss_mb "$line")
  ratios+=("$(awk -v a="$sprout_mb" -v b="$ref_kb" 'BEGIN { printf "%.1f", a * 1024 / b }')")
  printf '  %s\n  md5sum -c: peak_rss_mb=%.1f\n' "$line" "$(awk -v k="$ref_kb" 'BEGIN { print k / 1024 }')"
  if [ -n "$BEFORE" ]; then
    old=$("$BEFORE" check --data "$W/data" --cdn "http://127.0.0.1:$port/" --version 1 --limit 1200 2>/dev/null) || true
    printf '  before: %s\n' "$old"
    before_ratios+=("$(awk -v a="$(field longest_frame_cpu_ms "$line")" -v b="$(field longest_frame_cpu_ms "$old")" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 0.1) }')")
  fi
done
minmax() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd- -; }
printf '  peak memory / md5sum -c: %sx (min-max of %s pairs)\n' "$(minmax "${ratios[@]}")" "$RUNS"
[ -n "$BEFORE" ] && printf '  busiest frame (CPU) / before: %sx\n' "$(minmax "${before_ratios[@]}")"

# The same list on the CDN with a few entries changed (spread over it), their new bodies served.
CHANGED=${CHANGED_FILES:-5}
new_md5=$(printf 'new\n' | md5sum | cut -c1-32)
step=$(( ENTRIES / CHANGED > 0 ? ENTRIES / CHANGED : 1 ))
awk -v step="$step" -v n="$CHANGED" -v m="$new_md5" -F'|' \
  '{ if ((NR - 1) % step == step - 1 && c < n) { print $1 "|" m; c++ } else print }' \
  "$W/data/mainapp.txt" >"$W/cdn/android/production/1/mainapp.txt"
grep "|$new_md5" "$W/cdn/android/production/1/mainapp.txt" | cut -d'|' -f1 | while read -r f; do
  mkdir -p "$W/cdn/android/production/1/$(dirname "$f")"
  printf 'new\n' >"$W/cdn/android/production/1/$f"
done
line=$("$PROG" update --data "$W/data" --cdn "http://127.0.0.1:$port/" --version 1 --limit 1200 2>"$W/err") || true
printf 'update of %s files of the %s-entry list\n  %s\n  %s\n' "$CHANGED" "$ENTRIES" "$line" \
  "$(grep '^longest frame' "$W/err")"
kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=
rm -rf "$W/data" "$W/cdn"

# Every file of an UPDATE_FILES-entry list changed: the old files are empty, the new ones "new".
UPDATES=$(awk -v v="${UPDATE_FILES:-100000}" -v s="$SCALE" 'BEGIN { n = int(v * s + 0.5); if (n < 1) n = 1; print n }')
mkdir -p "$W/data/mainapp" "$W/cdn/android/production/1"
awk -v n="$UPDATES" 'BEGIN { for (i = 0; i < n; i++)
  printf "m/d%03d/f%03d|d41d8cd98f00b204e9800998ecf8427e\n", int(i / 1000), i % 1000 }' >"$W/old.txt"
sed "s/|.*/|$new_md5/" "$W/old.txt" >"$W/cdn/android/production/1/mainapp.txt"
(cd "$W/cdn/android/production/1" && cut -d'|' -f1 mainapp.txt | sed 's|/[^/]*$||' | sort -u | xargs mkdir -p &&
  cut -d'|' -f1 mainapp.txt | while read -r f; do printf 'new\n' >"$f"; done)
(cd "$W/data" && cut -d'|' -f1 "$W/old.txt" | sed 's|/[^/]*$||' | sort -u | xargs mkdir -p)
serve_cdn
reset_update() {  # back to the old version: empty files and the old list
  cp "$W/old.txt" "$W/data/mainapp.txt"
  (cd "$W/data" && cut -d'|' -f1 "$W/old.txt" | xargs truncate -s 0)
}
printf 'update of %s changed files\n' "$UPDATES"
for run in $(seq "$RUNS"); do
  reset_update
  line=$("$PROG" update --data "$W/data" --cdn "http://127.0.0.1:$port/" --version 1 --limit 1200 2>"$W/err") || true
  printf '  %s\n  %s\n' "$line" "$(grep '^longest frame' "$W/err")"
  if [ -n "$BEFORE" ]; then
    reset_update
    old=$("$BEFORE" update --data "$W/data" --cdn "http://127.0.0.1:$port/" --version 1 --limit 1200 2>"$W/err") || true
    printf '  before: %s\n  %s\n' "$old" "$(grep '^longest frame' "$W/err")"
  fi
done
kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=
rm -rf "$W/data" "$W/cdn"

command -v python3 >/dev/null || { echo "endless files: skipped, python3 is missing"; exit 0; }
FILES=${ENDLESS_FILES:-10}
[ "$FILES" -gt 0 ] || exit 0
MB=${ENDLESS_MB:-256}
E=$(mktemp -d "${TMPDIR:-/tmp}/sprout-endless-XXXXXX")
trap 'rm -rf "$E"; cleanup' EXIT
mkdir -p "$E/data/mainapp"
for i in $(seq "$FILES"); do echo old >"$E/data/mainapp/f$i.bin"; done
(cd "$E/data" && for f in mainapp/*.bin; do echo "$f|$(md5sum <"$f" | cut -c1-32)"; done) >"$E/data/mainapp.txt"
sed 's/|.*/|00000000000000000000000000000000/' "$E/data/mainapp.txt" >"$E/list.txt"
port=$(awk 'BEGIN { srand(); print 20000 + int(rand() * 20000) }')
python3 - "$port" "$E/list.txt" <<'PY' &
import http.server, sys
port, listPath = int(sys.argv[1]), sys.argv[2]
chunk = b"e" * 65536
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # a body without length ends with the connection: never
    def log_message(self, *a): pass
    def do_GET(self):
        path = self.path.split("?")[0]
        if path.endswith("/mainapp.txt"):
            body = open(listPath, "rb").read()
            self.send_response(200); self.send_header("Content-Length", str(len(body)))
            self.end_headers(); self.wfile.write(body); return
        self.send_response(200); self.end_headers()
        try:
            while True: self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError): pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), H).serve_forever()
PY
SERVER_PID=$!
wait_for_list
line=$("$PROG" update --data "$E/data" --cdn "http://127.0.0.1:$port/" --version 1 --limit 600 \
  --max-mb "$MB" 2>/dev/null) || true
printf 'update of %s endless changed files, each cut off at %s MiB\n  %s\n' "$FILES" "$MB" "$line"
