#!/usr/bin/env bash
# What the renderer costs a launch that shows nothing: the same offline, warm `sprout launch`
# of the demo package, headless (no --snapshot, no --window), by the current Release build and
# by a Release build of the tree just before the renderer came in, uncapped (as `sprout` runs
# unless told) and at --fps 60 (as an embedding game runs; there the CPU time is the work the
# frames do, uncapped the loop takes whatever is free). Runs alternate, old and new; for each
# build the median of BENCH_RUNS runs: wall time of the process, CPU time (user + system) of the
# process, and the launch's own hand-over time. Then the ratios new / old. Nothing is asserted.
#
#   bench/headless_launch.sh OLD_BUILD      (or PRE_RENDER_BUILD=OLD_BUILD)
#   bench/headless_launch.sh --make-old DIR makes DIR/build first, then runs with it
#
# The old build is the tree of the parent of the first commit touching engine/render, taken
# with `git archive` (the repository is not touched) into DIR and built Release (sprout only).
# That tree's `sprout ui` already includes tools/sprout/scene_view.h, which came with the
# renderer; DIR gets a header in its place that shows nothing, which no launch uses.
# Without an old build the script says so and stops (bench/run --all goes on).
#
# BUILD names the current Release build directory (default build/). BENCH_RUNS: runs of each
# (default 5). BENCH_KEEP=1 keeps the workspace.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
OLD=${1:-${PRE_RENDER_BUILD:-}}
if [ "$OLD" = --make-old ]; then
  DIR=${2:?--make-old needs a folder}
  first=$(git log --format=%H -- engine/render | tail -1)
  # Only a folder this script made before is emptied.
  if [ -n "$(ls -A "$DIR" 2>/dev/null)" ] && [ ! -e "$DIR/.pre-render-tree" ]; then
    echo "headless_launch: $DIR is not empty and was not made by --make-old; give a new folder" >&2
    exit 1
  fi
  rm -rf "$DIR" && mkdir -p "$DIR" && touch "$DIR/.pre-render-tree"
  git archive "$first^" | tar -x -C "$DIR"
  if [ ! -e "$DIR/tools/sprout/scene_view.h" ]; then
    cat >"$DIR/tools/sprout/scene_view.h" <<'CPP'
#pragma once
#include <string>
#include "tools/sprout/cli.h"
namespace sprout::tools {
struct ViewOptions {
  static constexpr const char* kHelp = "";
  int width = 0, height = 0;
  bool window = false;
  bool Read(const cli::Args&, std::string*) { return true; }
};
struct SceneView {
  bool Start(const ViewOptions&, const std::string&, std::string*) { return true; }
  void Finish(const std::string&) {}
};
}  // namespace sprout::tools
CPP
  fi
  launcher=()
  command -v ccache >/dev/null 2>&1 &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$DIR" -B "$DIR/build" -DCMAKE_BUILD_TYPE=Release -DSPROUT_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$DIR/build" --target sprout -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" >/dev/null
  OLD=$DIR/build
fi
RUNS=${BENCH_RUNS:-5}
NEW_SPROUT="$BUILD/tools/sprout/sprout"
if [ -z "$OLD" ]; then
  echo "headless_launch: skipped, no build of the tree before the renderer given (see the top of $0)"
  exit 0
fi
OLD_SPROUT="$OLD/tools/sprout/sprout"
for s in "$NEW_SPROUT" "$OLD_SPROUT"; do
  if [ ! -x "$s" ]; then
    echo "headless_launch: $s is missing; build it first (see the top of $0, --make-old)" >&2
    exit 1
  fi
done
W=$(mktemp -d "${TMPDIR:-/tmp}/sprout-bench-headless-XXXXXX")
cleanup() { [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$W"; }
trap cleanup EXIT

# Each build launches the package its own demo made, as it would be shipped with it.
for side in new old; do
  s=$NEW_SPROUT
  [ $side = old ] && s=$OLD_SPROUT
  "$s" demo --workspace "$W/$side-ws" >"$W/$side-demo.log" 2>&1 ||
    { echo "headless_launch: the $side demo failed, see $W/$side-demo.log" >&2; BENCH_KEEP=1; exit 1; }
done

python3 - "$NEW_SPROUT" "$OLD_SPROUT" "$W" "$RUNS" <<'PY'
import os, re, shutil, statistics, subprocess, sys, time
sprouts = {"new": sys.argv[1], "old": sys.argv[2]}
work, runs = sys.argv[3], int(sys.argv[4])

def args(side, extra):
    ws = os.path.join(work, side + "-ws")
    return [sprouts[side], "launch", "--package", os.path.join(ws, "package"),
            "--data", os.path.join(work, side + "-data"), "--offline",
            "--public-key", os.path.join(ws, "keys/public.pem")] + extra

def launch(side, extra):
    t0 = time.monotonic()
    p = subprocess.Popen(args(side, extra), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    if status != 0:
        sys.exit(f"headless_launch: the {side} launch failed:\n{out}")
    m = re.search(r"hand-over after\s+([0-9.]+) s", out)
    return wall, usage.ru_utime + usage.ru_stime, float(m.group(1)) if m else float("nan")

# A first run unpacks; the figures are for a warm start, as most launches are.
for side in sprouts:
    shutil.rmtree(os.path.join(work, side + "-data"), ignore_errors=True)
    launch(side, [])
print(f"headless sprout launch, warm, offline; median of {runs} alternating runs each")
for mode, extra in (("uncapped", []), ("--fps 60", ["--fps", "60"])):
    got = {"new": [], "old": []}
    for _ in range(runs):
        for side in ("old", "new"):
            got[side].append(launch(side, extra))
    med = {side: [statistics.median(r[i] for r in got[side]) for i in range(3)] for side in got}
    for side, label in (("old", "before the renderer"), ("new", "now")):
        w, c, h = med[side]
        print(f"  {mode:9s} {label:20s} wall {w:6.3f} s   cpu {c:6.3f} s   hand-over {h:5.2f} s")
    ratio = lambda i: med["new"][i] / med["old"][i] if med["old"][i] > 0 else float("nan")
    print(f"  {mode:9s} now / before         wall {ratio(0):6.3f}     cpu {ratio(1):6.3f}     "
          f"hand-over {ratio(2):5.3f}")
PY
