#!/usr/bin/env bash
# What the pictures cost a launch: the same offline `sprout launch` of the demo package, run
# headless (no --snapshot, no --window), and with --snapshot every 0.5 s. For each, the best of
# BENCH_RUNS runs: wall time to the hand-over, CPU time (user + system) of the whole process,
# and the frames the loop ran. Also shows that the sprout program does not load SDL (the window
# module is loaded only for --window). Nothing is asserted.
#
# BUILD names the Release build directory (default build/). BENCH_RUNS: runs per figure
# (default 5). BENCH_KEEP=1 keeps the workspace.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
SPROUT="$BUILD/tools/sprout/sprout"
RUNS=${BENCH_RUNS:-5}
if [ ! -x "$SPROUT" ]; then
  echo "render_launch: $SPROUT is missing; build first (./dev build, or BUILD=<dir>)" >&2
  exit 1
fi
W=$(mktemp -d "${TMPDIR:-/tmp}/sprout-bench-render-XXXXXX")
cleanup() { [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$W"; }
trap cleanup EXIT

echo "sprout loads SDL at start: $(ldd "$SPROUT" | grep -ci sdl || true) libraries named SDL"
"$SPROUT" demo --workspace "$W/ws" >"$W/demo.log" 2>&1 || { echo "render_launch: the demo failed, see $W/demo.log" >&2; exit 1; }

python3 - "$SPROUT" "$W" "$RUNS" <<'PY'
import os, re, shutil, subprocess, sys, time
sprout, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
ws = os.path.join(work, "ws")

def launch(extra):
    data = os.path.join(work, "data")
    shutil.rmtree(data, ignore_errors=True)
    shutil.rmtree(os.path.join(work, "snap"), ignore_errors=True)
    # A first run unpacks; the figure is for a warm start, as most launches are.
    args = [sprout, "launch", "--package", os.path.join(ws, "package"), "--data", data, "--offline",
            "--public-key", os.path.join(ws, "keys/public.pem"), "--quiet"]
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    t0 = time.monotonic()
    p = subprocess.Popen(args + extra, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    if status != 0:
        sys.exit("render_launch: the launch failed:\n" + out)
    m = re.search(r"hand-over after\s+([0-9.]+) s", out)
    pics = re.search(r"snapshots\s+(\d+) pictures", out)
    return wall, usage.ru_utime + usage.ru_stime, float(m.group(1)) if m else -1, int(pics.group(1)) if pics else 0

for name, extra in (("headless", []),
                    ("--snapshot every 0.5 s", ["--snapshot", os.path.join(work, "snap"), "--snapshot-every", "0.5"])):
    best = min((launch(extra) for _ in range(runs)), key=lambda r: r[1])
    print(f"  {name:24s} wall {best[0]:6.3f} s   cpu {best[1]:6.3f} s   hand-over {best[2]:5.2f} s   pictures {best[3]}")
PY
