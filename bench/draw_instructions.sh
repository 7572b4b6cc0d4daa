#!/usr/bin/env bash
# Instructions the screen writer spends per frame of a whole saver pass (80 x 25,
# xterm-256color): callgrind counts inside ScreenWriter::Draw only, over BM_DrawPass of
# bench_term_pass_bytes, and the count is divided by the frames drawn.
# Usage: bench/draw_instructions.sh [bench binary]   (default: the dev preset's)
set -euo pipefail
for tool in valgrind jq; do
  command -v "$tool" >/dev/null || { echo "$0 needs $tool (apt-get install valgrind jq)" >&2; exit 1; }
done
bench=${1:-build/dev/bench/bench_term_pass_bytes}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$work/out" \
  --toggle-collect='pc::term::ScreenWriter::Draw(*' \
  "$bench" --benchmark_filter=BM_DrawPass \
  --benchmark_format=json >"$work/bench.json" 2>"$work/valgrind.log"
instructions=$(awk '/^(summary|totals):/ {print $2; exit}' "$work/out")
frames=$(jq '.benchmarks[0].frames_drawn' "$work/bench.json")
awk -v i="$instructions" -v f="$frames" \
  'BEGIN { printf "instructions %d, frames %d, per frame %.0f\n", i, f, i / f }'
