#!/usr/bin/env bash
# Builds the fuzz targets with clang (the "fuzz" preset) and runs each from its seed corpus for
# a fixed time, about a minute in all. Exits non-zero when any target crashes or breaks a rule;
# the input that did it is kept in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-12}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target key_decoder_fuzz text_fuzz startup_fuzz windows_fuzz files_fuzz
bin=build/fuzz/tests/fuzz
out=build/fuzz/artifacts
mkdir -p "$out"
failed=()
for target in key_decoder text startup windows files; do
  # A scratch copy: the run may add inputs, the seeds in the repository stay as they are.
  work=$(mktemp -d)
  cp tests/fuzz/corpus/"$target"/* "$work"/
  echo "== $target (${seconds}s)"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$bin/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$out/${target}-" "$work" >"$out/$target.log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$out/$target.log" || true
  else
    failed+=("$target")
    grep -E 'rule broken|ERROR: |SUMMARY' "$out/$target.log" | head -5 || true
  fi
  rm -rf "$work"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz-smoke: failed: ${failed[*]} (logs and inputs in $out)" >&2
  exit 1
fi
echo "fuzz-smoke: all targets ran clean"
