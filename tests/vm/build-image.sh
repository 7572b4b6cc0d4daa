#!/usr/bin/env bash
# Builds the test machine's Debian 12 system once: a root file system image, its kernel and its
# initrd, in the folder given, from this machine's own apt sources (mmdebstrap, as root). The
# folder is named by the caller after a hash of this script and of guest/, so that a change to
# either builds a new machine and an old one is never booted by mistake.
# Usage: build-image.sh OUT_DIR
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "build-image.sh: mmdebstrap needs root here" >&2; exit 1; }
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "build-image.sh: no apt sources on this machine" >&2; exit 1; }
tmp=$(mktemp -d /var/tmp/dormilo2-vm-build-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
# Only what the lock's package needs to run, systemd with its getty on tty1, the console tools
# (chvt, openvt, setfont) and a kernel. No recommends: every package here costs boot time
# under software emulation.
packages=systemd-sysv,udev,linux-image-amd64,initramfs-tools,kbd,procps,libtinfo6,libstdc++6,psmisc
mmdebstrap --variant=apt --mode=root --include="$packages" \
  --aptopt='Acquire::Languages "none"' \
  --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  --customize-hook="cp -a '$here/guest/.' \"\$1/\"" \
  --customize-hook='chroot "$1" sh /usr/local/lib/vm-setup.sh' \
  bookworm "$root" "${sources[@]}" >"$tmp/mmdebstrap.log" 2>&1 ||
  { tail -n 40 "$tmp/mmdebstrap.log" >&2; exit 1; }
kernel=$(ls "$root"/boot/vmlinuz-* | head -n 1)
initrd=$(ls "$root"/boot/initrd.img-* | head -n 1)
mkdir -p "$out.partial"
cp "$kernel" "$out.partial/vmlinuz"
cp "$initrd" "$out.partial/initrd.img"
# The root file system, 2 GiB sparse with room for the package and the journal.
mke2fs -q -t ext4 -L vmroot -d "$root" "$out.partial/root.img" 2G
rm -rf "$out"
mv "$out.partial" "$out"
