#!/usr/bin/env bash
# What signing costs a publish: the real `sprout publish` of the same content into a fresh output
# folder without and with --trust-key, the median wall time of RUNS runs each, on the demo content
# (`sprout demo` builds it in its workspace: content/v2) and on a 5,000-file release (generated
# here: mainapp with 4,000 files, two sub-apps with 500 each, 2 KiB each). Then a publish of the
# same tree again (nothing changes, nothing is re-signed), `sprout trust resign-timestamp`, and the
# size of each metadata file of the 5,000-file tree.
#
# Environment: BUILD (Release build directory, default build), RUNS (default 5), KEEP=1 keeps the
# work folder.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
RUNS=${RUNS:-5}
SPROUT=$PWD/$BUILD/tools/sprout/sprout
[ -x "$SPROUT" ] || { echo "trust_publish: $SPROUT is missing; build first" >&2; exit 1; }
W=$(mktemp -d /tmp/sprout-trust-publish.XXXXXX)
[ "${KEEP:-}" = 1 ] || trap 'rm -rf "$W"' EXIT

openssl genpkey -algorithm ed25519 -out "$W/trust.pem" 2>/dev/null

"$SPROUT" demo --workspace "$W/demo" >/dev/null 2>&1 || true
python3 - "$W/big" <<'EOF'
import os, sys
root = sys.argv[1]
def put(rel, n):
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, 'wb') as f:
        f.write((rel * (2048 // len(rel) + 1)).encode()[:n])
for i in range(4000): put(f"mainapp/mainapp/d{i % 40}/f{i}.assetpk", 2048)
for app in ("puzzle", "racer"):
    for i in range(500): put(f"{app}/{app}/d{i % 10}/f{i}.assetpk", 2048)
EOF

# Seconds of one fresh publish: once CONTENT [extra options]
once() {
  local content=$1; shift
  rm -rf "$W/out"
  local t0 t1
  t0=$(date +%s.%N)
  "$SPROUT" publish --content "$content" --out "$W/out" --version 2 --quiet "$@"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
median() { sort -n | sed -n "$(( (RUNS + 1) / 2 ))p"; }

# Plain and signed runs alternate, so a busy machine weighs on both alike. The last column is the
# signing step alone: `sprout trust sign` of the published tree with its trust/ removed.
printf '%-24s %10s %16s %14s\n' content "plain (s)" "--trust-key (s)" "signing (s)"
for name in demo big; do
  content=$W/big
  [ $name = demo ] && content=$W/demo/content/v2
  [ -d "$content" ] || { echo "trust_publish: no $content" >&2; continue; }
  files=$(find "$content" -type f | wc -l)
  : >"$W/plain"; : >"$W/signed"; : >"$W/sign"
  for _ in $(seq "$RUNS"); do
    once "$content" >>"$W/plain"
    once "$content" --trust-key "$W/trust.pem" >>"$W/signed"
    rm -rf "$W/out/cdn/trust"
    t0=$(date +%s.%N)
    "$SPROUT" trust sign --cdn "$W/out/cdn" --trust-key "$W/trust.pem" >/dev/null
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc >>"$W/sign"
  done
  printf '%-24s %10s %16s %14s\n' "$name ($files files)" "$(median <"$W/plain")" \
    "$(median <"$W/signed")" "$(median <"$W/sign")"
done

t0=$(date +%s.%N)
"$SPROUT" publish --content "$W/big" --out "$W/out" --version 2 --quiet --trust-key "$W/trust.pem"
t1=$(date +%s.%N)
echo "the same 5,000-file tree again, signed: $(echo "$t1 - $t0" | bc) s (nothing re-signed)"
t0=$(date +%s.%N)
"$SPROUT" trust resign-timestamp --cdn "$W/out/cdn" --trust-key "$W/trust.pem" >/dev/null
t1=$(date +%s.%N)
echo "sprout trust resign-timestamp: $(echo "$t1 - $t0" | bc) s"
echo "metadata of the 5,000-file tree (bytes):"
(cd "$W/out/cdn/trust" && wc -c -- *.json | sed 's/^/  /')
"$SPROUT" trust show --cdn "$W/out/cdn" | sed 's/^/  /'
