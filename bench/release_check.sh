#!/usr/bin/env bash
# What signed releases cost an up-to-date launch: a main app of FILES files (default 5,000)
# published with `sprout publish`, its CDN tree signed by bench/release_sign_prog, served by nginx
# on 127.0.0.1 (gzip on, as the CDN should be set up), and the real `sprout launch` run twice on
# one data folder without a trusted root and twice on another with `--trusted-root`. For the
# second (up-to-date) launch of each it prints nginx's count of requests and bytes, the list
# fetch's share, and what the trust/ requests add; then the device's own work for the check
# (stored chain, timestamp, the list hashed and compared), against the list fetch's time.
#
# Environment: BUILD (Release build directory, default build), FILES (default 5000), KEEP=1
# keeps the work folder, VERBOSE=1 prints every request.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
FILES=${FILES:-5000}
SPROUT="$BUILD/tools/sprout/sprout"
SIGN="$BUILD/bench/release_sign_prog"
NGINX=${SPROUT_NGINX:-$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)}
[ -n "$NGINX" ] || { echo "release_check: nginx is not installed (./dev setup installs it)" >&2; exit 1; }
for p in "$SPROUT" "$SIGN"; do
  [ -x "$p" ] || { echo "release_check: $p is missing; build sprout_product and release_sign_prog first" >&2; exit 1; }
done

T=$(mktemp -d /tmp/release_check.XXXXXX)
chmod 755 "$T"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill -QUIT "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  [ "${KEEP:-0}" = 1 ] && echo "kept $T" >&2 || rm -rf "$T"
}
trap cleanup EXIT

echo "publishing a main app of $FILES files ..." >&2
mkdir -p "$T/content/mainapp/mainapp"
for i in $(seq 0 $((FILES - 1))); do
  printf 'file %d of the release, a few dozen bytes of content\n' "$i" >"$T/content/mainapp/mainapp/f$i.txt"
done
"$SPROUT" publish --content "$T/content" --out "$T/out" --version 1 --update-mode --test-local-url --time-out 60 --quiet >"$T/publish.log" 2>&1 || {
  echo "release_check: publish failed; see $T/publish.log" >&2; KEEP=1; exit 1; }
"$SIGN" sign "$T/out/cdn" "$T/trusted_root.json" >&2
chmod -R a+rX "$T/out/cdn"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
URL="http://127.0.0.1:$PORT/"
mkdir -p "$T/nginx"
cat >"$T/nginx/nginx.conf" <<EOF
$( [ "$(id -u)" = 0 ] && echo "user nobody $(getent group nogroup >/dev/null && echo nogroup || echo nobody);" )
worker_processes 1;
pid $T/nginx/nginx.pid;
error_log $T/nginx/error.log warn;
events { worker_connections 256; }
http {
  types { text/plain txt; application/json json; application/zip zip; }
  default_type application/octet-stream;
  gzip on;
  gzip_types text/plain application/json;
  gzip_min_length 256;
  log_format bytes '\$status \$body_bytes_sent \$bytes_sent \$request_time "\$request"';
  access_log $T/nginx/access.log bytes;
  client_body_temp_path $T/nginx/client_body_temp;
  proxy_temp_path $T/nginx/proxy_temp;
  fastcgi_temp_path $T/nginx/fastcgi_temp;
  uwsgi_temp_path $T/nginx/uwsgi_temp;
  scgi_temp_path $T/nginx/scgi_temp;
  server {
    listen 127.0.0.1:$PORT;
    root $T/out/cdn;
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

# One launch on data folder $1 with extra flags $2..; prints the requests it made.
launch() {
  local data=$1 from
  shift
  from=$(wc -l <"$T/nginx/access.log" 2>/dev/null || echo 0)
  "$SPROUT" launch --package "$T/out/package" --data "$data" --cdn "$URL" \
    "$@" >/dev/null 2>&1 || true
  tail -n +"$((from + 1))" "$T/nginx/access.log"
}
row() {
  awk -v n="$1" '
    { r++; body += $2; all += $3 }
    /\.txt\?ran=/ { lb += $2; lt += $4 }
    /\/trust\// { tr++; tb += $2; ta += $3 }
    END { printf "%-22s | %8d | %10d | %12d | %10d | %7d | %11d\n", n, r, body, all, lb, tr, tb }' <<<"$2"
  [ "${VERBOSE:-0}" = 1 ] && sed 's/^/    /' <<<"$2" >&2 || true
}

printf "%-22s | %8s | %10s | %12s | %10s | %7s | %11s\n" "up-to-date launch" requests "body bytes" "with headers" "list bytes" "trust/" "trust bytes"
launch "$T/plain" >/dev/null
row "no trusted root" "$(launch "$T/plain")"
launch "$T/signed" --trusted-root "$T/trusted_root.json" >/dev/null
row "--trusted-root" "$(launch "$T/signed" --trusted-root "$T/trusted_root.json")"
list=$(cd "$T/out/cdn" && find android -name mainapp.txt | head -1)
awk '/mainapp\.txt\?ran=/ { t = $4 } END { printf "list fetch (nginx request time, last): %.0f ms\n", t * 1000 }' "$T/nginx/access.log"
"$SIGN" time "$T/out/cdn" "$T/signed" "$list"
