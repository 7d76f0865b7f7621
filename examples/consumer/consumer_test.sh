#!/usr/bin/env bash
# Builds and runs examples/consumer against Sprout both ways: (1) a parent project that adds the
# source tree with add_subdirectory (which must bring no test targets), (2) an install of the
# given build, found with find_package, (3) the updater-only program of the same project against
# nginx (the installed `sprout serve` where nginx is missing). Then runs the installed `sprout`
# once and checks that it finds its own modules and sample data, and that no build-tree path is
# compiled into it.
#
# usage: consumer_test.sh --source DIR --build DIR --work DIR [--cxx C++] [--cc CC]
#          [--launcher CCACHE] [--build-type TYPE] [--flags "SANITIZER FLAGS"]
set -euo pipefail

src="" build="" work="" cxx="c++" cc="cc" launcher="" type="Debug" flags=""
while [ $# -gt 0 ]; do
  case "$1" in
    --source) src=$2 ;; --build) build=$2 ;; --work) work=$2 ;; --cxx) cxx=$2 ;; --cc) cc=$2 ;;
    --launcher) launcher=$2 ;; --build-type) type=$2 ;; --flags) flags=$2 ;;
    *) echo "consumer_test: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -n "$src" ] && [ -n "$build" ] && [ -n "$work" ] || { echo "consumer_test: --source, --build and --work are required" >&2; exit 2; }
case "$work" in
  "$build"/*) ;;
  *) echo "consumer_test: --work must lie inside the build folder" >&2; exit 2 ;;
esac

fail() { echo "consumer_test: FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
jobs=4
rm -rf "$work"
mkdir -p "$work"
common=(-DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc")
if [ -n "$launcher" ]; then
  common+=(-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_C_COMPILER_LAUNCHER="$launcher")
fi
# The embedded build's objects are the same whichever build folder runs this: without the
# folder in the hash, ccache serves them across folders.
export CCACHE_NOHASHDIR=1

# (1) add_subdirectory. A plain build (no build type: no optimisation, no debug information, no
# sanitizers): quick to compile, and with nothing folder-specific in its objects every build
# folder's run shares them through the cache.
step "add_subdirectory: configure"
cmake -S "$src/examples/consumer" -B "$work/sub" "${common[@]}" -DCMAKE_BUILD_TYPE= \
  -DSPROUT_SOURCE_DIR="$src" >"$work/sub-configure.log" 2>&1 || { cat "$work/sub-configure.log"; fail "configure (add_subdirectory)"; }
# An embedding project gets no tests, benchmarks or test-only modules from Sprout.
targets=$(cmake --build "$work/sub" --target help)
if grep -E '(_test|sprout_testing|sprout_test_module|sprout_soak|_bench|bench_)' <<<"$targets"; then
  fail "the embedded build defines test or benchmark targets (above)"
fi
step "add_subdirectory: build"
cmake --build "$work/sub" --target consumer -j"$jobs" >"$work/sub-build.log" 2>&1 || { tail -50 "$work/sub-build.log"; fail "build (add_subdirectory)"; }
"$work/sub/consumer" || fail "the consumer built with add_subdirectory failed"

# (2) install of this build, then find_package.
stage="$work/stage"
step "install to $stage"
cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
for f in bin/sprout lib/libsprout_engine.so lib/libsprout_host.so lib/libsprout_core.so \
  lib/libsprout_authoring.so lib/sprout/libsprout_window.so lib/sprout/libsprout_audio.so lib/sprout/libsprout_game_module.so \
  share/sprout/ads/promo_garden.mp4 include/sprout/engine/core/engine.h include/sprout/update/hot_update_and_download.h \
  include/sprout/authoring/zip_writer.h lib/cmake/Sprout/SproutConfig.cmake \
  lib/cmake/Sprout/SproutConfigVersion.cmake lib/cmake/Sprout/SproutTargets.cmake; do
  [ -e "$stage/$f" ] || fail "the install lacks $f"
done
[ ! -e "$stage/include/sprout/engine/testing" ] || fail "the install has the test support headers"
# Only <sprout/...> is installed, and only the listed headers.
[ "$(ls "$stage/include")" = sprout ] || fail "the install puts more than sprout/ into include/: $(ls "$stage/include")"
installed=$(cd "$stage/include" && find sprout -name '*.h' | sed 's#^sprout/##' | sort)
listed=$(grep -vE '^[[:space:]]*(#|$)' "$src/sprout/public_headers.txt" | sort)
[ "$installed" = "$listed" ] || { diff <(echo "$listed") <(echo "$installed") || true; fail "the installed headers are not the listed ones"; }
# Each installed header compiles alone and without warnings, from the install only.
step "installed headers compile alone"
mkdir -p "$work/headers"
echo "$installed" | while IFS= read -r h; do
  printf '#include <sprout/%s>\n' "$h" >"$work/headers/$(echo "$h" | tr / _).cpp"
done
if ! ls "$work/headers"/*.cpp | xargs -P "$jobs" -I{} sh -c '"$0" -std=c++20 -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Werror -I "$1/include" "$2" 2>&1 || echo "FAILED: $2"' "$cxx" "$stage" {} >"$work/headers.log"; then
  fail "compiling the installed headers"
fi
if grep -q '^FAILED' "$work/headers.log"; then head -40 "$work/headers.log"; fail "an installed header does not compile alone (above)"; fi
# Archive and bundle building live in Sprout::authoring, not in the runtime engine.
if nm -DC --defined-only "$stage/lib/libsprout_engine.so" | grep -E "ZipWriter|AssetBundleBuilder|Zip::Create"; then
  fail "the engine library exports build-time code (above)"
fi
step "find_package: configure and build"
cmake -S "$src/examples/consumer" -B "$work/pkg" "${common[@]}" -DCMAKE_BUILD_TYPE="$type" \
  -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$work/pkg-configure.log" 2>&1 || { cat "$work/pkg-configure.log"; fail "configure (find_package)"; }
cmake --build "$work/pkg" -j"$jobs" >"$work/pkg-build.log" 2>&1 || { cat "$work/pkg-build.log"; fail "build (find_package)"; }
"$work/pkg/consumer" || fail "the consumer built with find_package failed"
ldd "$work/pkg/consumer" | grep "$stage/lib/libsprout_core.so" >/dev/null || { ldd "$work/pkg/consumer"; fail "the consumer does not load the installed libraries"; }

# (3) The updater-only program against the installed `sprout serve`: a fresh data folder is
# brought up to date with nothing but the update service, and nothing makes it wait (there is
# no ads layer or remote configuration to wait for; it once waited 5 s for each).
step "updater-only program"
# The CDN is nginx when it is installed (./dev setup installs it), else the installed
# `sprout serve`. nginx's workers drop to nobody, so the tree lies in a folder they can read.
cdn=$(mktemp -d /tmp/sprout-consumer-cdn-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -QUIT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$cdn"
}
trap cleanup EXIT
chmod 755 "$cdn"
"$stage/bin/sprout" publish --content "$src/examples/content/v2" --out "$cdn/out" --version 2 \
  --no-package --quiet >"$work/publish.log" 2>&1 || { cat "$work/publish.log"; fail "publish for the updater"; }
chmod -R a+rX "$cdn/out"
nginx_bin=$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null || true)
url=""
if [ -n "$nginx_bin" ]; then
  user=""
  [ "$(id -u)" = 0 ] && user="user nobody $(getent group nogroup >/dev/null && echo nogroup || echo nobody);"
  for port in $(shuf -i 20000-60000 -n 10); do
    cat >"$cdn/nginx.conf" <<CONF
$user
worker_processes 1;
pid $cdn/nginx.pid;
error_log $cdn/error.log warn;
events { worker_connections 64; }
http {
  access_log $cdn/access.log;
  client_body_temp_path $cdn/client_body_temp; proxy_temp_path $cdn/proxy_temp;
  fastcgi_temp_path $cdn/fastcgi_temp; uwsgi_temp_path $cdn/uwsgi_temp; scgi_temp_path $cdn/scgi_temp;
  server { listen 127.0.0.1:$port; root $cdn/out/cdn; location / { } }
}
CONF
    "$nginx_bin" -p "$cdn" -e "$cdn/error.log" -c "$cdn/nginx.conf" -g 'daemon off;' 2>>"$cdn/error.log" &
    server_pid=$!
    for _ in $(seq 50); do [ -s "$cdn/nginx.pid" ] && break; kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    if [ -s "$cdn/nginx.pid" ]; then url="http://127.0.0.1:$port/"; break; fi
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  done
  [ -n "$url" ] || { cat "$cdn/error.log"; fail "nginx did not start"; }
  echo "CDN: nginx on $url"
else
  "$stage/bin/sprout" serve --root "$cdn/out/cdn" --port 0 --quiet >"$work/serve.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do grep -q "^serving" "$work/serve.log" && break; sleep 0.1; done
  url=$(sed -n 's/^serving .* on \(http[^ ]*\)$/\1/p' "$work/serve.log")
  [ -n "$url" ] || { cat "$work/serve.log"; fail "sprout serve did not start"; }
  echo "CDN: sprout serve on $url (no nginx here)"
fi
mkdir -p "$work/updater-data"
"$work/pkg/updater" "$url" "$work/updater-data" 2 >"$work/updater.log" 2>&1 || { tail -20 "$work/updater.log"; fail "the updater-only program failed"; }
cleanup
trap - EXIT
tail -1 "$work/updater.log"
[ -f "$work/updater-data/mainapp.txt" ] || fail "the updater left no list of the installed app"
grep -q "SDKManage" "$work/updater.log" && fail "the updater-only program started the ads layer"
secs=$(sed -n 's/^updater: .* in \([0-9.]*\) s$/\1/p' "$work/updater.log")
awk -v s="$secs" 'BEGIN { exit !(s != "" && s < 5) }' || fail "the update took ${secs:-?} s: it waited for something"

# The installed program: its own libraries through its run path, no build-tree path inside.
step "installed sprout"
ldd "$stage/bin/sprout" | grep "$stage/bin/../lib/libsprout_core.so\|$stage/lib/libsprout_core.so" >/dev/null \
  || { ldd "$stage/bin/sprout"; fail "the installed sprout does not load the installed libraries"; }
for f in bin/sprout lib/libsprout_engine.so lib/libsprout_core.so lib/sprout/libsprout_window.so lib/sprout/libsprout_audio.so; do
  if { readelf -p .rodata "$stage/$f"; readelf -d "$stage/$f"; } 2>/dev/null | grep -F "$build"; then
    fail "$f has a build-tree path compiled in"
  fi
done
"$stage/bin/sprout" --help >"$work/help.txt" || fail "the installed sprout --help failed"
grep -q "demo" "$work/help.txt" || fail "sprout --help does not list its commands"
# The demo finds the installed game module on its own (no --module); with no build-tree path
# inside the program only the install's can be found. A workspace below a regular file stops the
# demo right after the lookup, at its first write (the whole demo takes most of a minute).
step "installed sprout demo (module lookup)"
if "$stage/bin/sprout" demo --workspace "$work/help.txt/ws" >"$work/demo.log" 2>&1; then
  fail "the demo ran in a workspace it cannot create"
fi
grep -q "cannot read the game-logic module" "$work/demo.log" && { cat "$work/demo.log"; fail "the installed sprout does not find its game module"; }
grep -q "cannot make the signing keys" "$work/demo.log" || { cat "$work/demo.log"; fail "the demo stopped before its first write"; }
# The window module comes from the install too; with no display the window cannot open, but the
# module is loaded first (the loader's trace shows which file).
step "installed sprout window module"
printf '{"steps": [{"frame": 2, "action": "press", "x": 200, "y": 300}]}' >"$work/script.json"
env -u DISPLAY -u WAYLAND_DISPLAY -u SPROUT_WINDOW_MODULE LD_DEBUG=files "$stage/bin/sprout" ui --scene basket --window \
  --input "$work/script.json" --transcript "$work/transcript.jsonl" >"$work/window.log" 2>&1 || true
grep -q "file=$stage/lib/sprout/libsprout_window.so" "$work/window.log" \
  || { grep -v "^ *[0-9]*:" "$work/window.log" | tail -20; fail "the installed sprout does not load its window module"; }
echo "consumer_test: ok"
