#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where they are missing: directly
# as root, through sudo otherwise, and with a message naming them when neither works.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libncurses-dev libvterm-dev libgtest-dev libgmock-dev
          googletest libbenchmark-dev libpng-dev zlib1g-dev clang libclang-rt-14-dev tmux kbd
          dpkg-dev man-db lintian devscripts help2man screen nlohmann-json3-dev
          locales debhelper autopkgtest python3-pyte systemd git strace valgrind jq
          qemu-system-x86 mmdebstrap e2fsprogs python3)
# Wanted for the command they bring, whatever package brought it: a Node.js from elsewhere
# carries its own npm and conflicts with Debian's. The terminal tests run xterm.js on them.
commands=(node:nodejs npm:npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
for c in "${commands[@]}"; do
  command -v "${c%%:*}" >/dev/null 2>&1 || missing+=("${c#*:}")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  run=(sudo)
else
  echo "dormilo2 needs these Debian packages: ${missing[*]}" >&2
  echo "Install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -qq
"${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
