#!/usr/bin/env bash
# First-run extraction and the idle cost of an uncapped launch, against the fairest references:
#
#   extraction vs 8x unzip   `sprout launch --offline` of a fresh data folder (from the first
#                            package copy to the report, less the launch's fixed 0.1 s pause
#                            before it) against eight `unzip -q -o` processes at once per package,
#                            each on its own eighth of the names, then `sync -f` of the folder
#                            (Sprout flushes that file system once, too); compressible and
#                            incompressible content
#   extraction vs bsdtar     the same against `bsdtar -xf` of each package, then `sync -f`
#   60 fps vs uncapped       the same extraction at --fps 60 against uncapped (--fps 0)
#   idle CPU                 CPU-seconds (user + system) per wall-second of a whole
#                            `sprout launch --offline --fps 0` on an installed data folder of the
#                            demo package (`sprout demo` makes it once)
# Runs alternate, Sprout then reference; each row prints the median of the per-pair ratios with
# their min-max. Nothing is asserted. The machine's load (uptime) is printed first.
#
# Environment: BUILD (Release build directory, default build), RUNS (pairs, default 5),
# EXTRACT_MB (default 200), EXTRACT_ENTRIES (default 2000), BENCH_ONLY (some of: unzip bsdtar
# fps idle; default all), BENCH_KEEP=1 keeps the workspace.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
SPROUT="$BUILD/tools/sprout/sprout"
RUNS=${RUNS:-5}
MB=${EXTRACT_MB:-200}
ENTRIES=${EXTRACT_ENTRIES:-2000}
[ -x "$SPROUT" ] || { echo "extract_bench: $SPROUT is missing; build first (./dev build)" >&2; exit 1; }
for tool in unzip bsdtar python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "extract_bench: skipped, $tool is missing (./dev setup installs it)"; exit 0; }
done
W=$(mktemp -d "${TMPDIR:-/tmp}/sprout-extract-XXXXXX")
trap '[ "${BENCH_KEEP:-0}" = 1 ] && echo "kept $W" || rm -rf "$W"' EXIT
wanted() { [ -z "${BENCH_ONLY:-}" ] || [[ " $BENCH_ONLY " == *" $1 "* ]]; }
NO_SERVER="http://127.0.0.1:9/none.json"  # offline launches look for ads here; nothing listens
# An old build refuses --fps 0; its default is the same uncapped loop.
UNCAPPED=(--fps 0)
"$SPROUT" launch --help 2>&1 | grep -q "0: uncapped" || UNCAPPED=()

# Seconds a command line takes.
seconds_of() {
  local t0
  t0=$(date +%s.%N)
  bash -c "$1" >/dev/null 2>&1 || true
  echo "$(date +%s.%N) $t0" | awk '{ printf "%.4f\n", $1 - $2 }'
}
# "median (min-max)" of the ratios a[i] / b[i] of two lists of numbers, one per line.
ratio_stats() {
  paste <(echo "$1") <(echo "$2") | awk '$2 > 0 { print $1 / $2 }' | sort -g |
    awk '{ v[NR] = $1 } END { if (!NR) { print "n/a"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}
median_of() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
row() { printf '%-58s %-10s %-10s %-20s %s\n' "$@"; }

# One offline launch of PACKAGE into a fresh DATA; prints the extraction's seconds.
extraction_seconds() {
  local pkg=$1 data=$2
  shift 2
  rm -rf "$data" "$data.cache"
  sync -f "$W"
  "$SPROUT" launch --package "$pkg" --data "$data" --offline --quiet --timeout 300 \
    --ads-config "$NO_SERVER" --trace "$data.trace" "$@" >"$data.out" 2>&1 || true
  awk '{ rest = substr($0, length($1) + 2) }
    !t0 && index(rest, "log CopyFile:") == 1 { t0 = $1 }
    t0 && index(rest, "log ======Enter Game") == 1 { printf "%.4f\n", ($1 - t0) / 1000 - 0.1; exit }' \
    "$data.trace" | grep . || { echo "extract_bench: the extraction did not end:" >&2; cat "$data.out" >&2; exit 1; }
}

# A package of ENTRIES files, MB in all, in folders of 100: random bytes, or hex text (about 3:1).
make_package() {
  local kind=$1 dir=$2
  python3 - "$dir/content/mainapp/mainapp" "$ENTRIES" "$MB" "$kind" <<'PY'
import os, sys
root, n, mb, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
size = max(1, mb * 1024 * 1024 // n)
for i in range(n):
    d = os.path.join(root, "d%d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    body = os.urandom(size) if kind == "random" else os.urandom(size // 2 + 1).hex()[:size].encode()
    with open(os.path.join(d, "f%05d" % i), "wb") as f:
        f.write(body)
PY
  "$SPROUT" publish --content "$dir/content" --out "$dir/pub" --version 1 --quiet >/dev/null
  rm -rf "$dir/content" "$dir/pub/cdn"
}

# The reference's seconds into an empty, flushed OUT: eight unzip processes per package, each on
# its own eighth of the names, or one bsdtar per package; then a flush of the folder.
reference_seconds() {
  local ref=$1 pkg=$2 out=$3 body
  rm -rf "$out" && mkdir -p "$out" && sync -f "$out"
  if [ "$ref" = unzip ]; then
    body="for z in '$pkg'/bytes.zip '$pkg'/mainapp.zip '$pkg'/mainappraw.zip; do
      [ -f \"\$z\" ] || continue
      unzip -Z1 \"\$z\" | grep -v '/\$' >'$out.names'
      for k in 0 1 2 3 4 5 6 7; do
        awk -v k=\$k 'NR % 8 == k' '$out.names' | xargs -r -d '\n' unzip -q -o \"\$z\" -d '$out' &
      done
      wait
    done"
  else
    body="for z in '$pkg'/bytes.zip '$pkg'/mainapp.zip '$pkg'/mainappraw.zip; do
      [ -f \"\$z\" ] && bsdtar -xf \"\$z\" -C '$out'
    done"
  fi
  seconds_of "$body; sync -f '$out'"
}

echo "extraction and idle benchmarks ($(nproc) cores, $RUNS alternating pairs; build $BUILD)"
echo "load: $(uptime)"
row "work" "Sprout" "reference" "ratio (min-max)" "target"
printf '%.0s-' $(seq 120)
echo

for kind in text random; do
  wanted unzip || wanted bsdtar || wanted fps || continue
  E="$W/$kind"
  make_package "$kind" "$E"
  label=$([ "$kind" = text ] && echo compressible || echo incompressible)
  for ref in unzip bsdtar; do
    wanted "$ref" || continue
    s="" r=""
    for _ in $(seq "$RUNS"); do
      s="$s$(extraction_seconds "$E/pub/package" "$E/data" "${UNCAPPED[@]}")"$'\n'
      r="$r$(reference_seconds "$ref" "$E/pub/package" "$E/ref")"$'\n'
    done
    s=$(echo "$s" | grep .) r=$(echo "$r" | grep .)
    target=$([ "$ref" = unzip ] && { [ "$kind" = text ] && echo "<= 1.0" || echo "<= 1.2"; } || echo "-")
    row "extraction $MB MB / $ENTRIES entries, $label, vs $([ "$ref" = unzip ] && echo "8x unzip" || echo bsdtar) + sync" \
      "$(echo "$s" | median_of) s" "$(echo "$r" | median_of) s" "$(ratio_stats "$s" "$r")" "$target"
  done
  if wanted fps; then
    a="" b=""
    for _ in $(seq "$RUNS"); do
      a="$a$(extraction_seconds "$E/pub/package" "$E/data" --fps 60)"$'\n'
      b="$b$(extraction_seconds "$E/pub/package" "$E/data" "${UNCAPPED[@]}")"$'\n'
    done
    a=$(echo "$a" | grep .) b=$(echo "$b" | grep .)
    row "extraction, $label, --fps 60 vs uncapped" "$(echo "$a" | median_of) s" \
      "$(echo "$b" | median_of) s" "$(ratio_stats "$a" "$b")" "<= 1.1"
  fi
  [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$E"
done

if wanted idle; then
  D="$W/demo"
  "$SPROUT" demo --workspace "$D" >"$W/demo.log" 2>&1 || { echo "extract_bench: sprout demo failed:" >&2; tail -20 "$W/demo.log" >&2; exit 1; }
  cpu="" wall=""
  for _ in $(seq "$RUNS"); do
    rm -rf "$W/idle" && cp -a "$D/data" "$W/idle"
    /usr/bin/time -f "%U %S %e" -o "$W/time" "$SPROUT" launch --package "$D/package" --data "$W/idle" \
      --offline --quiet --ads-config "$NO_SERVER" "${UNCAPPED[@]}" >/dev/null 2>&1 || true
    read -r user sys elapsed < <(tail -1 "$W/time")  # after "Command exited with ..." if any
    cpu="$cpu$(echo "$user $sys" | awk '{ print $1 + $2 }')"$'\n'
    wall="$wall$elapsed"$'\n'
  done
  cpu=$(echo "$cpu" | grep .) wall=$(echo "$wall" | grep .)
  row "CPU per wall second, uncapped offline launch" "$(echo "$cpu" | median_of) s CPU" \
    "$(echo "$wall" | median_of) s wall" "$(ratio_stats "$cpu" "$wall")" "<= 0.1"
fi
