#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, and runs dormilo2 on its demo data.
# The demo password is: letmein
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target dormilo2
cd build/dev/demo
exec ../dormilo2 "$@"
