#!/usr/bin/env bash
# Includes run one way only: every file under sprout/ includes headers of its own folder and of
# the folders listed before it in sprout/layers.txt, never of one after it (so update/ never
# reaches ads/, and engine/core never reaches engine/io). Test files (*_test.cpp and the test
# support headers next to them) may also include engine/testing/ and authoring/; engine/testing/
# is for tests only. Every include of the project is written <sprout/...> or "sprout/...", the
# form a consumer uses.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac  # --help: the comment at the top
cd "$(dirname "$0")/../.."
layers=$(grep -vE '^[[:space:]]*(#|$)' sprout/layers.txt | awk '{print $1}')
mapfile -t files < <(git ls-files -co --exclude-standard -- 'sprout/*.cpp' 'sprout/*.h')
# The project's includes as "file line target"; system and library headers are left out.
bad=$(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${files[@]}" 2>/dev/null |
  sed -E 's/^([^:]+):([0-9]+):[^"]*"([^"]*)".*/\1 \2 \3/' |
  awk -v layers="$layers" '
    BEGIN { n = split(layers, L, "\n"); for (i = 1; i <= n; i++) rank[L[i]] = i }
    # The longest listed folder that holds path p (under sprout/), or "".
    function layer_of(p,    best, i) {
      best = ""
      for (i = 1; i <= n; i++)
        if (index(p, "sprout/" L[i] "/") == 1 && length(L[i]) > length(best)) best = L[i]
      return best
    }
    function is_test(f) { return f ~ /(_test\.cpp|_test_[a-z_]*\.h|fixture\.h|fake_[a-z_]*\.h|test_support\.h|test_scene\.h)$/ }
    {
      file = $1; line = $2; target = $3
      if (target !~ /^sprout\//) { printf "%s:%s: \"%s\" is not written as \"sprout/...\"\n", file, line, target; next }
      from = layer_of(file); to = layer_of(target)
      if (from == "") { printf "%s: not in a folder of sprout/layers.txt\n", file; next }
      if (to == "") { printf "%s:%s: %s is not in a folder of sprout/layers.txt\n", file, line, target; next }
      if (to == from) next
      if (to == "engine/testing") {
        if (!is_test(file)) printf "%s:%s: %s is test support (tests only)\n", file, line, target
        next
      }
      if (is_test(file) && to == "authoring") next
      if (rank[to] > rank[from]) printf "%s:%s: %s/ may not include %s (%s/ comes later in sprout/layers.txt)\n", file, line, from, target, to
    }' | sort -u || true)
if [ -n "$bad" ]; then
  echo "includes against the order of sprout/layers.txt:"
  echo "$bad"
  exit 1
fi
echo "includes follow sprout/layers.txt ($(echo "$layers" | wc -l) folders, ${#files[@]} files)"
