#!/usr/bin/env bash
# A fleet on one machine: N clients, each the real `sprout launch` with its own data folder in its
# own network namespace, behind a caching CDN edge in front of an origin, over links with delay,
# jitter, a bandwidth cap and connection resets. Needs root (namespaces, veth, a bridge, tc).
#
#   ./dev fleet [N] [SCENARIO]     (N default 20; SCENARIO default all)
#
# Pieces: the origin is nginx serving what `sprout publish` wrote (the demo's content: v1 in the
# package, later versions made from v2 by changing and adding files) with the caching policy of
# docs/update.md; the edge is nginx `proxy_cache` in front of it; each client's namespace hangs on
# a bridge (10.77.0.0/16) by a veth pair capped with `tc tbf`; the relay (fleet_relay) on the
# bridge address adds each client's delay and resets, and tells the edge who the client is.
#
# Scenarios, in the order `all` runs them (each starts from what the one before left):
#   first     first install: fresh data folders, package v1, the CDN on v2, cold edge
#   relaunch  every client again, nothing changed (warm edge)
#   replace   a release republished into the same folder (--replace) half-way through the starts
#   herd      a release republished, then every client within one second
#   outage    the herd again, with every connection reset from OUTAGE_AT seconds after the first
#             start for OUTAGE_FOR seconds (defaults 2 and 1): do the retries come back in step?
#   resets    first install on fresh data folders with 2 % of the connections reset
#   warm      first install on fresh data folders against the warm edge
#   folder    a release into a new version folder with a new package, half-way through the
#             starts; clients that start after it run the new package
# Every scenario ends with a check of every data folder against the published lists and, after a
# release, a settling relaunch of every client (an update lost is a client still on the old
# version then). One table per scenario; the tables also go to WORK/report.txt.
#
# Environment: BUILD (Release build, or a copy of one's sprout, libraries, bench/fleet_relay and
# examples/; default build), LATENCY_MS (client round trip, default 60),
# JITTER_MS (default 20), RATE (each client link's cap, tc syntax, default 20mbit), SPREAD (seconds
# over which clients start, default 20; the herd: 1), PLAY (seconds each launch plays after the
# hand-over, default 2), FPS (each launch's frame cap, default 60, as a phone's display would),
# POLICY (short: lists, probes and documents get `max-age=LIST_TTL`, default 5 s; no-cache: they
# get `no-cache`), LAUNCH_TIMEOUT (default 240), TIME_LIMIT (whole run, default 3600), KEEP=1
# keeps the work folder. Everything it makes is removed at the end, on error or Ctrl-C.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
# All of it in one block, read whole before it runs: an edit of this file mid-run cannot break it.
{
cd "$(dirname "$0")/../.."
ROOT=$PWD

N=${1:-20}
SCENARIOS=${2:-all}
[[ "$N" =~ ^[0-9]+$ ]] && [ "$N" -ge 1 ] && [ "$N" -le 2000 ] || { echo "fleet: N must be 1..2000" >&2; exit 2; }
[ "$SCENARIOS" = all ] && SCENARIOS="first relaunch replace herd outage resets warm folder"
for s in $SCENARIOS; do
  case "$s" in first | relaunch | replace | herd | resets | folder | warm | outage) ;;
    *) echo "fleet: unknown scenario $s (first relaunch replace herd outage resets folder warm all)" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "fleet: needs root (network namespaces, veth, tc)" >&2; exit 1; }
BUILD=${BUILD:-build}
LATENCY_MS=${LATENCY_MS:-60}
JITTER_MS=${JITTER_MS:-20}
RATE=${RATE:-20mbit}
SPREAD=${SPREAD:-20}
PLAY=${PLAY:-2}
FPS=${FPS:-60}
LAUNCH_TIMEOUT=${LAUNCH_TIMEOUT:-240}
TIME_LIMIT=${TIME_LIMIT:-3600}
POLICY=${POLICY:-short}
LIST_TTL=${LIST_TTL:-5}
OUTAGE_AT=${OUTAGE_AT:-2}
OUTAGE_FOR=${OUTAGE_FOR:-1}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
SPROUT=$BUILD/tools/sprout/sprout
RELAY=$BUILD/bench/fleet_relay
# A copy of a build (BEFORE=... comparisons) finds its own libraries first.
export LD_LIBRARY_PATH=$BUILD${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$SPROUT" ] || { echo "fleet: $SPROUT is missing (./dev build)" >&2; exit 1; }
[ -x "$RELAY" ] || { echo "fleet: $RELAY is missing (cmake --build $BUILD --target fleet_relay)" >&2; exit 1; }
[ -x "$NGINX" ] || { echo "fleet: nginx is not installed (./dev setup)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "fleet: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

T=$(mktemp -d /tmp/fleet.XXXXXX)
chmod 755 "$T"
TAG=sfl$$                          # names of our namespaces, links and the bridge
BRIDGE=${TAG}br
HOST_IP=10.77.0.1
RELAY_PORT=80
EDGE_PORT=18080
ORIGIN_PORT=18081
CDN="http://$HOST_IP:$RELAY_PORT/"
# The processes we started and still own (cleared as each ends, so no pid is reused).
NGINX_PID="" RELAY_PID="" WATCHDOG_PID="" OUTAGE_PID="" LAUNCH_PIDS=()

client_ip() { local i=$1; echo "10.77.$((i / 250 + 1)).$((i % 250 + 2))"; }

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  local p
  for p in "${LAUNCH_PIDS[@]}" $OUTAGE_PID $RELAY_PID $NGINX_PID $WATCHDOG_PID; do kill -TERM "$p" 2>/dev/null || true; done
  # Launches still running in a namespace (a killed run): end them by their own pids.
  for ns in $(ip netns list 2>/dev/null | awk -v t="$TAG" 'index($1, t "c") == 1 { print $1 }'); do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  ip link del "$BRIDGE" 2>/dev/null || true
  for p in "${LAUNCH_PIDS[@]}" $OUTAGE_PID $RELAY_PID $NGINX_PID $WATCHDOG_PID; do wait "$p" 2>/dev/null || true; done
  [ "${KEEP:-0}" = 1 ] && echo "kept $T" >&2 || rm -rf "$T"
  exit "$rc"
}
trap cleanup EXIT
trap 'echo "fleet: failed (exit $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
trap 'exit 130' INT
trap 'echo "fleet: time limit or signal: stopping" >&2; exit 124' TERM
( trap 'kill "$sp" 2>/dev/null; exit 0' TERM; sleep "$TIME_LIMIT" & sp=$!; wait "$sp" && kill -TERM $$ 2>/dev/null ) &
WATCHDOG_PID=$!

log() { echo "[$(date +%T)] $*" >&2; }

# ---------------------------------------------------------------- content and releases
log "content: the demo's (sprout demo, stopped once it has published)"
"$SPROUT" demo --workspace "$T/ws" --module "$BUILD/examples/libsprout_game_module.so" \
  >"$T/demo.log" 2>&1 &
demo=$!
for _ in $(seq 600); do
  grep -q 'CDN served on' "$T/demo.log" && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.2
done
kill -TERM "$demo" 2>/dev/null || true
wait "$demo" 2>/dev/null || true
grep -q 'CDN served on' "$T/demo.log" || { echo "fleet: sprout demo did not publish; see $T/demo.log" >&2; KEEP=1; exit 1; }
DEMO_URL=$(sed -n 's/^ *CDN served on \(http:[^ ]*\).*/\1/p' "$T/demo.log" | head -1)
KEY=$T/ws/keys/private.pem
PUB=$T/ws/keys/public.pem

# Version K (3, 4, ...) from version K-1: ten of the main app's files change, five are added.
make_version() {
  local k=$1 prev=$T/content/v$(($1 - 1)) dir=$T/content/v$1
  rm -rf "$dir" && cp -a "$prev" "$dir"
  # (sed reads its whole input: a pipe cut short by head would fail the run under pipefail)
  find "$dir/mainapp/mainapp" -type f -name '*.assetpk' | sort | sed -n "$((10 * k - 9)),$((10 * k))p" |
    while IFS= read -r f; do printf 'release %d\n' "$k" >>"$f"; done
  mkdir -p "$dir/mainapp/mainapp/release$k"
  for j in 1 2 3 4 5; do head -c $((4096 * j)) /dev/urandom >"$dir/mainapp/mainapp/release$k/new$j.assetpk"; done
}
mkdir -p "$T/content"
cp -a "$T/ws/content/v1" "$T/ws/content/v2" "$T/content/"
ORIGIN=$T/origin                 # what the origin serves
publish() {  # publish VERSION_DIR FOLDER [extra args]: into the origin's tree
  local content=$1 folder=$2
  shift 2
  "$SPROUT" publish --content "$T/content/$content" --out "$T/pub" --version "$folder" \
    --sign-key "$KEY" --quiet "$@" >>"$T/publish.log" 2>&1
  cp -a "$T/pub/cdn/." "$ORIGIN/"
}
mkdir -p "$ORIGIN"
publish v1 1 --built-in puzzle --update-mode
cp -a "$T/pub/package" "$T/package1"
publish v2 1 --no-package --replace
# Remote configuration and the ads document name the CDN: ours.
for f in remote_config.json config ads; do cp -a "$T/ws/cdn/$f" "$ORIGIN/"; done
grep -rlF "$DEMO_URL" "$ORIGIN/remote_config.json" "$ORIGIN/config" | while IFS= read -r f; do
  sed -i "s|$DEMO_URL|$CDN|g" "$f"  # both are http://<digits, dots>:<port>/
done
ADS_DOC=$(cd "$ORIGIN" && find config -name '*.json' -print -quit)
chmod -R a+rX "$ORIGIN"
# The lists of every version published, for the check of the data folders.
LISTS=$T/lists
mkdir -p "$LISTS"
keep_list() { cp "$ORIGIN/android/production/$2/mainapp.txt" "$LISTS/$1.txt"; }
keep_list v2 1
cp "$T/package1/mainapp.txt" "$LISTS/v1.txt"

# ---------------------------------------------------------------- origin and edge
source "$ROOT/bench/fleet/nginx_conf.sh"
mkdir -p "$T/nginx/cache"
chown nobody "$T/nginx/cache"
fleet_nginx_conf "$T" "$ORIGIN" "$ORIGIN_PORT" "$EDGE_PORT" "$POLICY" "$LIST_TTL" >"$T/nginx/nginx.conf"
"$NGINX" -p "$T/nginx" -e "$T/nginx/error.log" -c "$T/nginx/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$EDGE_PORT") 2>/dev/null && break; sleep 0.1; done

# ---------------------------------------------------------------- the network
log "network: bridge $BRIDGE, $N namespaces, links capped at $RATE"
ip link add "$BRIDGE" type bridge
ip addr add "$HOST_IP/16" dev "$BRIDGE"
ip link set "$BRIDGE" up
for i in $(seq 1 "$N"); do
  ns=${TAG}c$i
  ip netns add "$ns"
  ip link add "${TAG}h$i" type veth peer name "${TAG}v$i"
  ip link set "${TAG}v$i" netns "$ns"
  ip link set "${TAG}h$i" master "$BRIDGE" up
  ip -n "$ns" addr add "$(client_ip "$i")/16" dev "${TAG}v$i"
  ip -n "$ns" link set "${TAG}v$i" up
  ip -n "$ns" link set lo up
  # Downloads leave the host side of the link; uploads the client's.
  tc qdisc add dev "${TAG}h$i" root tbf rate "$RATE" burst 64kb latency 400ms
  ip netns exec "$ns" tc qdisc add dev "${TAG}v$i" root tbf rate "$RATE" burst 64kb latency 400ms
  mkdir -p "$T/c/$i"
done

RELAY_PID=""
start_relay() {  # start_relay RESET_RATE SEED
  "$RELAY" --listen "$HOST_IP:$RELAY_PORT" --upstream "127.0.0.1:$EDGE_PORT" \
    --latency-ms "$LATENCY_MS" --jitter-ms "$JITTER_MS" --reset-rate "$1" --seed "$2" \
    --stats "$T/relay.stats" 2>>"$T/relay.log" &
  RELAY_PID=$!
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/$HOST_IP/$RELAY_PORT") 2>/dev/null && break; sleep 0.05; done
}
stop_relay() {
  kill -TERM "$RELAY_PID" 2>/dev/null || true
  wait "$RELAY_PID" 2>/dev/null || true
  RELAY_PID=""
}

# ---------------------------------------------------------------- launches
# launch I SCENARIO: one launch of client I, timed; its files under $T/c/I/SCENARIO.*
launch() {
  local i=$1 s=$2 d=$T/c/$1 pkg
  pkg=$(cat "$d/package" 2>/dev/null || echo "$T/package1")
  date +%s.%N >"$d/$s.start"
  ip netns exec "${TAG}c$i" /usr/bin/time -f '%e %U %S %M' -o "$d/$s.time" \
    timeout -k 5 "$((LAUNCH_TIMEOUT + 30))" "$SPROUT" launch --package "$pkg" --data "$d/data" \
    --cache "$d/cache" --cdn "$CDN" --remote-config "${CDN}remote_config.json" \
    --public-key "$PUB" --ads-config "$CDN$ADS_DOC" --events "$d/events.jsonl" --play "$PLAY" --fps "$FPS" \
    --timeout "$LAUNCH_TIMEOUT" --trace "$d/$s.trace" --quiet >"$d/$s.out" 2>&1 && rc=0 || rc=$?
  echo "$rc" >"$d/$s.rc"
}

# run_clients SCENARIO SPREAD [RELEASE_CMD]: every client starts at a random moment within
# SPREAD seconds; RELEASE_CMD (if any) runs at SPREAD/2 and its end is noted.
run_clients() {
  local s=$1 spread=$2 release=${3:-} i delay
  LAUNCH_PIDS=()
  for i in $(seq 1 "$N"); do
    rm -f "$T/c/$i/$s".*
    delay=$(awk -v s="$spread" -v r="$RANDOM$RANDOM" 'BEGIN { srand(r); printf "%.3f", rand() * s }')
    ( trap 'kill "$sp" 2>/dev/null; exit 143' TERM; sleep "$delay" & sp=$!; wait "$sp"; launch "$i" "$s" ) &
    LAUNCH_PIDS+=($!)
  done
  if [ -n "$release" ]; then
    sleep "$(awk -v s="$spread" 'BEGIN { print s / 2 }')"
    date +%s.%N >"$T/$s.release_start"
    $release
    date +%s.%N >"$T/$s.release_end"
    log "$s: released at $(cat "$T/$s.release_end")"
  fi
  for i in "${LAUNCH_PIDS[@]}"; do wait "$i" 2>/dev/null || true; done
  LAUNCH_PIDS=()
}

mark_logs() { wc -l <"$T/nginx/edge.log" 2>/dev/null || echo 0; }

# report SCENARIO OLD [SETTLED]: the table of a scenario (its logs cut out by scenario()).
report() {
  local s=$1 old=$2 settled=${3:-}
  python3 "$ROOT/bench/fleet/fleet_report.py" --work "$T" --scenario "$s" --clients "$N" \
    --lists "$LISTS" --new "v$VERSION" ${old:+--old "$old" --release-end "$T/$s.release_end"} \
    ${settled:+--settled "$settled"} --outage "$T/$s.outage_start" "$T/$s.outage_end" --link "$LATENCY_MS ms +- $JITTER_MS ms, $RATE, resets $RESETS" |
    tee -a "$T/report.txt"
}

new_data() { for i in $(seq 1 "$N"); do rm -rf "$T/c/$i/data" "$T/c/$i/cache" "$T/c/$i/package"; done; }
purge_edge() { find "$T/nginx/cache" -type f -delete 2>/dev/null || true; }  # a cold edge
VERSION=2      # the main app's newest version
release_replace() {
  VERSION=$((VERSION + 1))
  make_version "$VERSION"
  publish "v$VERSION" 1 --no-package --replace
  keep_list "v$VERSION" 1
}
# A new version folder comes with a new package (only a package of that wrapVersion reads it).
release_folder() {
  VERSION=$((VERSION + 1))
  make_version "$VERSION"
  rm -rf "$T/pub/package"
  publish "v$VERSION" 2 --built-in puzzle --update-mode --res-version 2
  keep_list "v$VERSION" 2
  cp -a "$T/pub/package" "$T/package2"
  # Clients that have not started yet run it (the store's update reached them).
  for i in $(seq 1 "$N"); do [ -e "$T/c/$i/folder.start" ] || echo "$T/package2" >"$T/c/$i/package"; done
}

scenario() {
  local s=$1 e o old=""
  e=$(wc -l <"$T/nginx/edge.log" 2>/dev/null || echo 0)
  o=$(wc -l <"$T/nginx/origin.log" 2>/dev/null || echo 0)
  RESETS=0
  case "$s" in
    first) purge_edge; new_data; start_relay 0 1; run_clients first "$SPREAD" ;;
    relaunch) start_relay 0 2; run_clients relaunch "$SPREAD" ;;
    replace) old=v$VERSION; start_relay 0 3; run_clients replace "$SPREAD" release_replace ;;
    herd)
      old=v$VERSION; release_replace; date +%s.%N >"$T/herd.release_end"
      start_relay 0 4; run_clients herd 1 ;;
    resets) RESETS=0.02; new_data; start_relay "$RESETS" 5; run_clients resets "$SPREAD" ;;
    warm) new_data; start_relay 0 7; run_clients warm "$SPREAD" ;;
    outage)
      old=v$VERSION; release_replace; date +%s.%N >"$T/outage.release_end"
      start_relay 0 8
      ( sleep "$OUTAGE_AT"; date +%s.%N >"$T/outage.outage_start"; kill -USR1 "$RELAY_PID"
        sleep "$OUTAGE_FOR"; kill -USR1 "$RELAY_PID"; date +%s.%N >"$T/outage.outage_end" ) &
      OUTAGE_PID=$!
      run_clients outage 1
      wait "$OUTAGE_PID" 2>/dev/null || true
      OUTAGE_PID="" ;;
    folder) old=v$VERSION; start_relay 0 6; run_clients folder "$SPREAD" release_folder ;;
  esac
  stop_relay
  # The scenario's share of the logs (nginx writes each line as the request ends).
  sleep 1
  sed -n "$((e + 1)),\$p" "$T/nginx/edge.log" >"$T/$s.edge.log"
  sed -n "$((o + 1)),\$p" "$T/nginx/origin.log" >"$T/$s.origin.log"
  cp "$T/relay.stats" "$T/$s.relay.stats" 2>/dev/null || true
  python3 "$ROOT/bench/fleet/fleet_report.py" --work "$T" --scenario "$s" --clients "$N" \
    --lists "$LISTS" --new "v$VERSION" --snapshot "$T/$s.versions"
  local settled=""
  if [ -n "$old" ]; then
    for i in $(seq 1 "$N"); do [ "$s" != folder ] || echo "$T/package2" >"$T/c/$i/package"; done
    start_relay 0 9
    run_clients "$s.settle" 2
    stop_relay
    settled="$s.settle"
  fi
  report "$s" "$old" "$settled"
}

log "fleet of $N, links $LATENCY_MS ms +- $JITTER_MS ms, $RATE; load: $(uptime | sed 's/.*load/load/')"
for s in $SCENARIOS; do
  log "scenario $s"
  scenario "$s"
done
log "done; load: $(uptime | sed 's/.*load/load/')"
}
exit
