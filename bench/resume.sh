#!/usr/bin/env bash
# What a resumed sub-app package download costs, measured from the CDN side: the real `sprout
# launch` (Release build) downloads a SIZE_MB package of random bytes with its description from
# nginx, is killed once CUT percent of it arrived, and a second launch finishes it. For each cut
# point the bytes nginx sent in each attempt (its access log: status, Range asked for, body
# bytes), the second attempt's share of the package (the goal: at most cut-from-the-end plus 5 %
# of it, e.g. at most 55 % after a cut at 50 %) and whether the finished file met its
# description (the launch logs "UnZip fail" only after the digest and size matched: the bytes
# are no zip).
#
# Environment: BUILD (Release build directory, default build), SIZE_MB (default 1024), CUTS
# (default "10 50 90"), RATE (nginx limit_rate of the first, whole-file attempt, so the cut
# lands where asked; default 200m), BENCH_KEEP=1 keeps the data.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
SPROUT="$BUILD/tools/sprout/sprout"
MODULE="$BUILD/examples/libsprout_game_module.so"
SIZE_MB=${SIZE_MB:-1024}
CUTS=${CUTS:-"10 50 90"}
RATE=${RATE:-200m}
NGINX=${SPROUT_NGINX:-$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)}
for f in "$SPROUT" "$MODULE"; do
  [ -f "$f" ] || { echo "resume: $f is missing; build the Release tree first (BUILD=<dir>)" >&2; exit 1; }
done
[ -n "$NGINX" ] || { echo "resume: skipped, nginx is missing (./dev setup installs it)"; exit 0; }

W=$(mktemp -d "${TMPDIR:-/tmp}/sprout-resume-XXXXXX")
chmod 755 "$W"  # nginx workers run as nobody when we are root
NGINX_PID= LAUNCH_PID=
cleanup() {
  [ -n "$LAUNCH_PID" ] && { kill -KILL "$LAUNCH_PID" 2>/dev/null || true; wait "$LAUNCH_PID" 2>/dev/null || true; }
  [ -n "$NGINX_PID" ] && { kill -QUIT "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; }
  if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "data kept in $W"; else rm -rf "$W"; fi
}
trap cleanup EXIT

# The published main app with the sample game module, which downloads the sub-app "racer".
C="$W/content"
mkdir -p "$C/mainapp/mainapp" "$C/mainapp/bytes" "$W/keys"
echo "tiny" >"$C/mainapp/mainapp/tiny.txt"
for m in corelib syslib syscore; do echo "SPROUTMETA $m.module" >"$C/mainapp/bytes/$m.module.bytes"; done
cp "$MODULE" "$C/mainapp/bytes/GameLogic.module.bytes"
openssl genpkey -algorithm ed25519 -out "$W/keys/private.pem" 2>/dev/null
openssl pkey -in "$W/keys/private.pem" -pubout -out "$W/keys/public.pem" 2>/dev/null
"$SPROUT" publish --content "$C" --out "$W/pub" --version 1 --update-mode --time-out 60 --quiet \
  --sign-key "$W/keys/private.pem" >/dev/null
R="$W/pub/cdn/android/production/1"
mkdir -p "$R"
echo "racer" >"$R/racer.txt"
head -c $(( SIZE_MB * 1024 * 1024 )) /dev/urandom >"$R/racer.zip"
SIZE=$(stat -c %s "$R/racer.zip")
echo "$(md5sum "$R/racer.zip" | cut -d' ' -f1)|$SIZE" >"$R/racer.zip.txt"
chmod -R a+rX "$W/pub"

T="$W/nginx"
mkdir -p "$T"
user=""
[ "$(id -u)" -eq 0 ] && user="user nobody $(getent group nogroup >/dev/null && echo nogroup || echo nobody);"
for _ in 1 2 3 4 5; do
  port=$(( 20000 + RANDOM % 40000 ))
  cat >"$T/nginx.conf" <<CONF
$user
worker_processes 1;
pid $T/nginx.pid;
error_log $T/error.log warn;
events { worker_connections 64; }
http {
  types { }
  default_type application/octet-stream;
  log_format resume '\$status \$uri range=\$http_range bytes=\$body_bytes_sent';
  access_log $T/access.log resume;
  client_body_temp_path $T/client_body_temp;
  proxy_temp_path $T/proxy_temp;
  fastcgi_temp_path $T/fastcgi_temp;
  uwsgi_temp_path $T/uwsgi_temp;
  scgi_temp_path $T/scgi_temp;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $W/pub/cdn;
    location / { if (\$http_range = "") { set \$limit_rate $RATE; } }
  }
}
CONF
  : >"$T/error.log"
  "$NGINX" -p "$T/" -e "$T/error.log" -c "$T/nginx.conf" -g 'daemon off;' >"$T/stderr.log" 2>&1 &
  NGINX_PID=$!
  CDN=
  for _ in $(seq 200); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then CDN="http://127.0.0.1:$port/"; break; fi
    kill -0 "$NGINX_PID" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$CDN" ] && break
  kill -QUIT "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
done
[ -n "$CDN" ] || { echo "resume: nginx did not start:" >&2; cat "$T/error.log" "$T/stderr.log" >&2; exit 1; }

launch_args() {
  echo launch --package "$W/pub/package" --data "$W/data" --cdn "$CDN" --ads-config "${CDN}none.json" \
    --public-key "$W/keys/public.pem" --play 600 --timeout 600 --verbose
}
# nginx's access-log lines for the package since line $1.
package_lines() { tail -n +"$1" "$T/access.log" | grep " /android/production/1/racer.zip range=" || true; }
sent_bytes() { sed -n 's/.* bytes=\([0-9]*\)$/\1/p' | awk '{ s += $1 } END { print s + 0 }'; }

printf '%-5s %14s %14s %14s %9s  %s\n' cut kept "attempt 1" "attempt 2" "2nd/size" "digest"
for cut in $CUTS; do
  rm -rf "$W/data"
  : >"$T/access.log"
  want=$(( SIZE * cut / 100 ))
  # The first launch, killed once the partial copy holds `cut` percent (polled every 10 ms).
  # shellcheck disable=SC2046
  "$SPROUT" $(launch_args) >"$W/first.log" 2>&1 &
  LAUNCH_PID=$!
  while kill -0 "$LAUNCH_PID" 2>/dev/null; do
    have=$(stat -c %s "$W/data/racer.zip.part" 2>/dev/null || echo 0)
    [ "$have" -ge "$want" ] && break
    sleep 0.01
  done
  kill -KILL "$LAUNCH_PID" 2>/dev/null || true
  wait "$LAUNCH_PID" 2>/dev/null || true
  LAUNCH_PID=
  kept=$(stat -c %s "$W/data/racer.zip.part" 2>/dev/null || echo 0)
  sleep 0.2  # nginx logs the cut connection once it notices the close
  first=$(package_lines 1 | sent_bytes)
  lines=$(wc -l <"$T/access.log")
  # shellcheck disable=SC2046
  "$SPROUT" $(launch_args) >"$W/second.log" 2>&1 || true
  second=$(package_lines $(( lines + 1 )) | sent_bytes)
  status=$(package_lines $(( lines + 1 )) | awk '{ print $1 }' | tr '\n' ' ')
  if grep -q "UnZip fail" "$W/second.log" && ! grep -q "does not match its description" "$W/second.log"; then
    digest=ok
  else
    digest=FAILED
  fi
  printf '%-5s %14s %14s %14s %8.1f%%  %s (HTTP %s)\n' "$cut%" "$kept" "$first" "$second" \
    "$(awk -v a="$second" -v b="$SIZE" 'BEGIN { print 100 * a / b }')" "$digest" "${status% }"
done
echo "package: $SIZE bytes; first attempt at $RATE/s, the resumed one uncapped"
