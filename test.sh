#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev
