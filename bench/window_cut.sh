#!/usr/bin/env bash
# A window's X connection cut from outside, again and again: `sprout ui --window` on a virtual X
# server (Xvfb) has its client killed by the server (xdotool windowkill, XKillClient) at a
# varying moment after its first frame, and every run must end with exit 0 and its summary.
# The same for `sprout launch --window --keep-open` with the sample package (published here,
# offline, after the hand-over to the sample game module): WHAT=launch.
# Prints each run's exit code, then how many of them exited 0; exits non-zero when one did not.
#   bench/window_cut.sh [RUNS]   (default 50; BUILD=build, WHAT=ui by default)
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${1:-50}
WHAT=${WHAT:-ui}
SPROUT="$PWD/$BUILD/tools/sprout/sprout"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "window_cut: $tool is not installed (./dev setup); skipped"; exit 0; }
done
tmp=$(mktemp -d)
xvfb=
app=
cleanup() {
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
if [ "$WHAT" = launch ]; then
  title="Sprout launch"
  summary="result"
  cp -r examples/content/v1 "$tmp/v1"
  cp "$BUILD/examples/libsprout_game_module.so" "$tmp/v1/mainapp/bytes/GameLogic.module.bytes"
  openssl genpkey -algorithm ed25519 -out "$tmp/key.pem" 2>/dev/null
  openssl pkey -in "$tmp/key.pem" -pubout -out "$tmp/pub.pem"
  "$SPROUT" publish --content "$tmp/v1" --out "$tmp/v1-out" --version 2 --built-in puzzle \
    --update-mode --time-out 30 --sign-key "$tmp/key.pem" >/dev/null
  run() {
    rm -rf "$tmp/data"
    exec "$SPROUT" launch --package "$tmp/v1-out/package" --data "$tmp/data" --offline \
      --public-key "$tmp/pub.pem" --window --keep-open
  }
  step=${STEP:-0.5}  # the loading screen, the hand-over and the game's screen
else
  title="Sprout ui: basket"
  summary="scene basket: "
  run() { exec "$SPROUT" ui --scene basket --window --transcript "$tmp/t.jsonl"; }
  step=${STEP:-0.05}
fi
# A display nobody uses.
n=$((150 + $$ % 40))
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.05; done
echo "load: $(uptime)"
ok=0
codes=()
for i in $(seq "$RUNS"); do
  log="$tmp/run.log"
  run >"$log" 2>&1 &
  app=$!
  id=
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | tail -n 1 || true)
    [ -n "$id" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.05
  done
  # The cut lands at a different point each run: 0 to 9 steps after the window shows.
  sleep "$(awk "BEGIN { print $step * ($i % 10) }")"
  # The window found may be gone by now (an SDL that replaces its first window): look again
  # until the cut is made.
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | tail -n 1 || true)
    [ -n "$id" ] && xdotool windowkill "$id" >/dev/null 2>&1 && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.05
  done
  rc=0
  # Every wait ends: a run that goes on 15 s after the cut is killed and counted as hung (124).
  for _ in $(seq 150); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app" 2>/dev/null; then
    kill -KILL "$app"
    wait "$app" 2>/dev/null || true
    rc=124
  else
    wait "$app" || rc=$?
  fi
  app=
  codes+=("$rc")
  if [ "$rc" = 0 ] && grep -q "$summary" "$log" && ! grep -q "X Error\|X connection" "$log"; then
    ok=$((ok + 1))
  else
    echo "run $i: exit $rc"
    tail -n 12 "$log" | sed 's/^/  | /'
  fi
done
echo "exit codes: ${codes[*]}"
echo "window_cut: $ok of $RUNS runs exited 0 with the summary"
[ "$ok" = "$RUNS" ]
