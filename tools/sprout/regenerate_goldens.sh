#!/usr/bin/env bash
# Rewrites the golden pictures of tools/sprout/golden/ from what the renderer draws now. Run it
# when a screen's change is meant, look at the pictures, and commit them with the change.
#   tools/sprout/regenerate_goldens.sh [BUILD_DIR]   (default build/)
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/../.."
B=${1:-build}
cmake --build "$B" -j"$(nproc)" --target tools_sprout_golden_pictures_test
SPROUT_REGENERATE_GOLDENS=1 "$B/tools_sprout_golden_pictures_test"
git status --short tools/sprout/golden || true
