#!/usr/bin/env bash
# What the CDN serves per launch, counted by nginx: the demo content (`sprout demo` publishes it)
# behind nginx with gzip on for text/plain and application/json, as the CDN should be set up, and
# the real `sprout launch` run against it: a first launch (fresh data folder: unpack, update to
# the CDN's version, cache the ads document and media, the module's sub-app), then up-to-date
# launches on the same data folder. One table row per launch:
#
#   build | launch | requests | 200 | 304 | body bytes | bytes with headers
#
# from nginx's access log ($status $body_bytes_sent $bytes_sent "$request"). With BEFORE set to
# another Release build directory (e.g. one of main), its rows come first, and a last line gives
# the up-to-date launch's body bytes after as a share of before.
#
# Environment: BUILD (Release build directory, default build), BEFORE (optional second build),
# LAUNCHES (up-to-date launches after the first, default 2), PLAY (seconds each launch plays
# after the hand-over, default 3), KEEP=1 keeps the work folder, VERBOSE=1 prints every request.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
BEFORE=${BEFORE:-}
LAUNCHES=${LAUNCHES:-2}
PLAY=${PLAY:-3}
NGINX=${SPROUT_NGINX:-$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)}
[ -n "$NGINX" ] || { echo "cdn_bytes: nginx is not installed (./dev setup installs it)" >&2; exit 1; }
for b in "$BUILD" $BEFORE; do
  [ -x "$b/tools/sprout/sprout" ] || { echo "cdn_bytes: $b/tools/sprout/sprout is missing; build first" >&2; exit 1; }
done

T=$(mktemp -d /tmp/cdn_bytes.XXXXXX)
chmod 755 "$T"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill -QUIT "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  [ "${KEEP:-0}" = 1 ] && echo "kept $T" >&2 || rm -rf "$T"
}
trap cleanup EXIT

# The demo content, published once (the demo's own launches go to its own server).
echo "publishing the demo content (sprout demo) ..." >&2
"$BUILD/tools/sprout/sprout" demo --workspace "$T/ws" >"$T/demo.log" 2>&1 || {
  echo "cdn_bytes: sprout demo failed; see $T/demo.log" >&2; KEEP=1; exit 1; }
DEMO_URL=$(sed -n 's/^ *CDN served on \(http:[^ ]*\).*/\1/p' "$T/demo.log" | head -1)
[ -n "$DEMO_URL" ] || { echo "cdn_bytes: no CDN address in $T/demo.log" >&2; KEEP=1; exit 1; }

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
URL="http://127.0.0.1:$PORT/"
# The CDN tree with the demo server's address replaced by nginx's (remote configuration and the
# ads document name their CDN).
cp -a "$T/ws/cdn" "$T/cdn"
grep -rlF "$DEMO_URL" "$T/cdn" | while IFS= read -r f; do
  python3 - "$f" "$DEMO_URL" "$URL" <<'EOF'
import sys
p, a, b = sys.argv[1:]
data = open(p, "rb").read().replace(a.encode(), b.encode())
open(p, "wb").write(data)
EOF
done
chmod -R a+rX "$T/cdn"
ADS_DOC=$(cd "$T/cdn" && find config -name '*.json' | head -1)
mkdir -p "$T/nginx"
cat >"$T/nginx/nginx.conf" <<EOF
$( [ "$(id -u)" = 0 ] && echo "user nobody $(getent group nogroup >/dev/null && echo nogroup || echo nobody);" )
worker_processes 1;
pid $T/nginx/nginx.pid;
error_log $T/nginx/error.log warn;
events { worker_connections 256; }
http {
  types { text/plain txt; application/json json; video/mp4 mp4; image/png png; application/zip zip; }
  default_type application/octet-stream;
  gzip on;
  gzip_types text/plain application/json;
  gzip_min_length 256;
  gzip_vary on;
  log_format bytes '\$status \$body_bytes_sent \$bytes_sent "\$request"';
  access_log $T/nginx/access.log bytes;
  client_body_temp_path $T/nginx/client_body_temp;
  proxy_temp_path $T/nginx/proxy_temp;
  fastcgi_temp_path $T/nginx/fastcgi_temp;
  uwsgi_temp_path $T/nginx/uwsgi_temp;
  scgi_temp_path $T/nginx/scgi_temp;
  server {
    listen 127.0.0.1:$PORT;
    root $T/cdn;
    location / { }
  }
}
EOF
"$NGINX" -p "$T/nginx" -e "$T/nginx/error.log" -c "$T/nginx/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  sleep 0.1
done

# One launch of build $1 on data folder $2; prints its row.
launch() {
  local build=$1 data=$2 name=$3 label=$4 from
  from=$(wc -l <"$T/nginx/access.log" 2>/dev/null || echo 0)
  "$build/tools/sprout/sprout" launch --package "$T/ws/package" --data "$data" --cache "$data.cache" \
    --cdn "$URL" --remote-config "${URL}remote_config.json" --public-key "$T/ws/keys/public.pem" \
    --events "$data.events.jsonl" --ads-config "$URL$ADS_DOC" --play "$PLAY" >"$data.$name.log" 2>&1 || {
    echo "cdn_bytes: a launch failed; see $data.$name.log" >&2; }
  local lines
  lines=$(tail -n +"$((from + 1))" "$T/nginx/access.log")
  [ "${VERBOSE:-0}" = 1 ] && sed 's/^/    /' <<<"$lines" >&2
  awk -v b="$label" -v n="$name" '
    { r++; body += $2; all += $3; if ($1 == 200) ok++; if ($1 == 304) nm++ }
    END { printf "%-12s | %-11s | %8d | %4d | %4d | %10d | %10d\n", b, n, r, ok, nm, body, all }' <<<"$lines"
}

printf "%-12s | %-11s | %8s | %4s | %4s | %10s | %10s\n" build launch requests 200 304 "body bytes" "with headers"
uptodate=()
for build in $BEFORE "$BUILD"; do
  label=$([ -z "$BEFORE" ] && echo "this build" || { [ "$build" = "$BEFORE" ] && echo before || echo after; })
  data="$T/data.$label.$RANDOM"
  data=${data// /_}
  launch "$build" "$data" first "$label"
  last=""
  for i in $(seq "$LAUNCHES"); do
    row=$(launch "$build" "$data" "up-to-date" "$label")
    echo "$row"
    last=$(awk -F'|' '{ gsub(/ /, "", $6); print $6 }' <<<"$row")
  done
  uptodate+=("$last")
done
if [ -n "$BEFORE" ]; then
  awk -v a="${uptodate[0]}" -v b="${uptodate[1]}" \
    'BEGIN { printf "up-to-date launch, body bytes after / before: %d / %d = %.0f %%\n", b, a, a ? 100 * b / a : 0 }'
fi
