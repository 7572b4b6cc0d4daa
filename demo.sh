#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, and runs dormilo2 on its demo data.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target dormilo2
cd build/dev/demo
# The lock takes the whole terminal and Ctrl+C is one of its keys: the way out is said first,
# and stays readable until Enter, since the screen is the lock's from the first frame.
cat <<TEXT

  The demo password is:  letmein

  To leave: press Escape, then type the seven letters  l e t m e i n  (nothing is shown).
  A password is exactly seven keys and Enter counts as one of them: do not press it.
  Ctrl+C does nothing while it runs; from another terminal, kill $$ ends it.

TEXT
if [ -t 0 ]; then
  read -r -p "  Press Enter to start. " _
fi
exec ../dormilo2 "$@"
