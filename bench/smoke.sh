#!/usr/bin/env bash
# Every benchmark and script in bench/ once, briefly, so that one that no longer runs fails CI.
# Nothing is timed here; the one figure checked is the bytes of a saver pass, which do not
# depend on the machine: at most 1.05 times what the changed cells need, every cell shown right.
# Usage: bench/smoke.sh [BUILD_DIR]   (default: build/dev)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/dev}
failed=()
for src in "$here"/*.cpp; do
  name=bench_$(basename "$src" .cpp)
  bin=$build/bench/$name
  echo "== $name"
  if [ ! -x "$bin" ]; then
    failed+=("$name (not built)")
    continue
  fi
  json=$(mktemp)
  if "$bin" --benchmark_min_time=0.001 --benchmark_format=json >"$json" 2>"$json.err" &&
     jq -e '.benchmarks | length > 0 and all(.error_occurred != true)' "$json" >/dev/null; then
    echo "ran $(jq '.benchmarks | length' "$json") benchmarks"
  else
    tail -n 5 "$json.err" >&2
    failed+=("$name")
  fi
  if [ "$name" = bench_term_pass_bytes ]; then
    jq -r '.benchmarks[] | select(.name | startswith("BM_PassBytes/25/80")) |
           "ratio \(.ratio), cells shown wrong \(.cells_shown_wrong)"' "$json" 2>/dev/null || true
    jq -e '[.benchmarks[] | select(.name | startswith("BM_PassBytes/25/80"))] | length == 1 and
           all(.ratio > 0 and .ratio <= 1.05 and .cells_shown_wrong == 0)' "$json" >/dev/null ||
      failed+=("$name: a saver pass above 1.05 times its minimum, or cells shown wrong")
  fi
  rm -f "$json" "$json.err"
done
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = smoke.sh ] && continue
  echo "== $(basename "$script")"
  # Runs of 1 and 3 seconds: long enough for a few frames between them.
  bash "$script" "$build" 1 3 || failed+=("$(basename "$script")")
done
if [ ${#failed[@]} -ne 0 ]; then
  printf 'bench smoke: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "bench smoke: everything ran"
