#!/usr/bin/env bash
# Instructions per frame on a terminal of 80 x 25 (xterm-256color), counted by callgrind:
# - the whole dormilo2 process, run in a pseudo-terminal with a key whenever it holds its
#   picture still (bench/frame_instructions.py: a frame is a call of ScreenWriter::Draw);
# - cbonsai's live mode measured the same way, where it is installed (a frame is a doupdate),
#   as the figure of a small, well-kept curses animation beside it;
# - the screen writer alone: ScreenWriter::Draw with what it calls, over the saver pass that
#   bench_term_pass_bytes's BM_DrawPass draws 20 times.
# Usage: bench/draw_instructions.sh [BUILD_DIR] [SHORT LONG]
#   (default: build/dev, runs of 4 and 12 seconds; the figure is their difference)
set -euo pipefail
for tool in valgrind jq python3; do
  command -v "$tool" >/dev/null || { echo "$0 needs $tool (apt-get install valgrind jq python3)" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/dev}
short=${2:-4}
long=${3:-12}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo -n "dormilo2, whole process: "
python3 "$here/frame_instructions.py" --short "$short" --long "$long" --key x --demo -- "$build/dormilo2"
cbonsai=$(command -v cbonsai || command -v /usr/games/cbonsai || true)
if [ -n "$cbonsai" ]; then
  echo -n "cbonsai -l -i, whole process: "
  python3 "$here/frame_instructions.py" --short "$short" --long "$long" --frame '^doupdate$' -- "$cbonsai" -l -i
fi

valgrind --tool=callgrind --callgrind-out-file="$work/out" \
  --toggle-collect='pc::term::ScreenWriter::Draw(*' \
  "$build/bench/bench_term_pass_bytes" --benchmark_filter=BM_DrawPass \
  --benchmark_format=json >"$work/bench.json" 2>"$work/valgrind.log"
instructions=$(awk '/^(summary|totals):/ {print $2; exit}' "$work/out")
frames=$(jq '.benchmarks[0].frames_drawn' "$work/bench.json")
awk -v i="$instructions" -v f="$frames" \
  'BEGIN { if (f <= 0) exit 1; printf "ScreenWriter::Draw alone: instructions per frame %.0f (frames %d, instructions %d)\n", i / f, f, i }'
