#!/usr/bin/env bash
# The game's own files across a reinstall of a sub-app, with the real program. The sample game
# module downloads the sub-app racer from `sprout serve` on 127.0.0.1 (content: the sample v2).
# Once racer is installed, the game's files are planted in its folder (a save, and a cache of
# CACHE_FILES files, default 10,000), racer's list is removed so the module installs it again,
# and that reinstall is killed with SIGKILL after each step of its install journal in turn
# (SPROUT_TEST_SWAP_DELAY_MS, default 300, holds each step). The next start finishes the journal;
# the script then checks that the save and every cache file are in D/racer exactly once and that
# no staging folder is left. Last, the time of a reinstall that keeps the cache: as one folder,
# and as CACHE_FILES loose files next to the package's. BUILD names the Release build directory
# (default build/). Prints one line per kill and the timings; exits 1 when a file was lost.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
SPROUT="$BUILD/tools/sprout/sprout"
MODULE="$BUILD/examples/libsprout_game_module.so"
N=${CACHE_FILES:-10000}
DELAY=${SPROUT_TEST_SWAP_DELAY_MS:-300}
for f in "$SPROUT" "$MODULE"; do
  [ -e "$f" ] || { echo "install_keep: $f is missing; build first (BUILD=<dir>)" >&2; exit 1; }
done

T=$(mktemp -d "${TMPDIR:-/tmp}/sprout-keep-XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -n "${KEEP_LOGS:-}" ] || rm -rf "$T"
}
trap cleanup EXIT

cp -r examples/content/v2 "$T/v2"
cp "$MODULE" "$T/v2/mainapp/bytes/GameLogic.module.bytes"
openssl genpkey -algorithm ed25519 -out "$T/key.pem" 2>/dev/null
openssl pkey -in "$T/key.pem" -pubout -out "$T/pub.pem"
"$SPROUT" publish --content "$T/v2" --out "$T/out" --version 2 --update-mode --time-out 30 \
  --sign-key "$T/key.pem" > "$T/publish.log"
"$SPROUT" serve --root "$T/out/cdn" --port 0 --quiet > "$T/serve.log" 2>&1 & server=$!
for _ in $(seq 100); do grep -q "^serving" "$T/serve.log" && break; sleep 0.05; done
CDN=$(sed -n 's/^serving .* on //p' "$T/serve.log")

launch() {  # data dir, then extra arguments; replaces the shell it runs in
  local data=$1
  shift
  exec "$SPROUT" launch --package "$T/out/package" --data "$data" --cdn "$CDN" \
    --public-key "$T/pub.pem" --ads-config "${CDN}config/ads.json" --play 60 --timeout 60 \
    --verbose "$@"
}

# racer installed once, then the game's files and no list: what every kill starts from.
(launch "$T/base") > "$T/first.log" 2>&1 || { cat "$T/first.log"; exit 1; }
grep -q "GameLogic: downloaded sub-app racer" "$T/first.log" || { cat "$T/first.log"; exit 1; }
mkdir -p "$T/base/racer/saves" "$T/base/racer/cache"
echo "the game's save" > "$T/base/racer/saves/slot1.sav"
for i in $(seq "$N"); do echo "cache $i" > "$T/base/racer/cache/c$i"; done
rm "$T/base/racer.txt"

lost=0
check() {  # data dir: the game's files are in racer/ exactly once, nothing staged is left
  local data=$1
  [ "$(cat "$data/racer/saves/slot1.sav" 2>/dev/null)" = "the game's save" ] &&
    [ "$(grep -rlx "the game's save" "$data" | wc -l)" = 1 ] &&
    [ "$(find "$data/racer/cache" -type f 2>/dev/null | wc -l)" = "$N" ] &&
    [ "$(grep -rlx "cache [0-9]*" "$data" | wc -l)" = "$N" ] &&
    [ -z "$(find "$data" -maxdepth 1 -name 'update.install.tmp.*')" ] &&
    [ ! -e "$data/install.journal" ]
}

step=0
while :; do
  D="$T/kill$step"
  cp -a "$T/base" "$D"
  # The program itself is killed: the subshell becomes it.
  (export SPROUT_TEST_SWAP_DELAY_MS=$DELAY && launch "$D") > "$D.run.log" 2>&1 & run=$!
  for _ in $(seq 6000); do [ -e "$D/install.journal" ] && break; kill -0 $run 2>/dev/null || break; sleep 0.01; done
  if [ ! -e "$D/install.journal" ]; then
    wait $run || true
    echo "install_keep: the reinstall wrote no journal" >&2
    cat "$D.run.log" >&2
    exit 1
  fi
  sleep "$(awk -v k="$step" -v d="$DELAY" 'BEGIN { print (k * d + d / 2) / 1000 }')"
  finished=yes
  kill -0 $run 2>/dev/null && kill -KILL $run && finished=no
  wait $run 2>/dev/null || true
  (launch "$D") > "$D.next.log" 2>&1 || true
  how=$(grep -o "unfinished install of racer [a-z ]*" "$D.next.log" | head -1 || true)
  if check "$D"; then kept=yes; else kept=NO; lost=1; fi
  echo "killed after step $step: ${how:-no journal left (the install had finished)}; the game's files kept once: $kept"
  [ -n "${KEEP_LOGS:-}" ] || rm -rf "$D"
  # Past the last step the journal is gone before the kill: nothing further to try.
  [ "$finished" = yes ] || [ -z "$how" ] && break
  step=$((step + 1))
done

timed() {  # label, data dir: the wall time of a launch that reinstalls racer
  local start end
  start=$(date +%s%N)
  (launch "$2") > "$2.log" 2>&1
  end=$(date +%s%N)
  echo "$1: $(((end - start) / 1000000)) ms, kept: $(check "$2" && echo yes || echo NO)"
}
cp -a "$T/base" "$T/none" && rm -rf "$T/none/racer/saves" "$T/none/racer/cache"
echo "reinstall without game files: $( (s=$(date +%s%N); (launch "$T/none") > "$T/none.log" 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000))) ) ms"
cp -a "$T/base" "$T/folder" && timed "reinstall keeping a cache folder of $N files" "$T/folder"
cp -a "$T/base" "$T/loose" && mv "$T/loose/racer/cache"/* "$T/loose/racer/" && rmdir "$T/loose/racer/cache"
start=$(date +%s%N)
(launch "$T/loose") > "$T/loose.log" 2>&1
end=$(date +%s%N)
loose=$(find "$T/loose/racer" -maxdepth 1 -type f -name 'c*' | wc -l)
echo "reinstall keeping $N loose files in racer/: $(((end - start) / 1000000)) ms, kept: $loose of $N"
[ "$loose" = "$N" ] || lost=1
exit $lost
