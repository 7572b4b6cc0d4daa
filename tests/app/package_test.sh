#!/bin/sh
# Installs the build under a scratch prefix and builds the .deb, then checks that both hold the
# programs, the manual pages and the docs where Debian puts them, and nothing from the tests.
# Usage: package_test.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d /tmp/dormilo2-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
for f in bin/dormilo2 bin/dormilo2-passwd bin/dormilo2-lock; do
  [ -x "$scratch/prefix/$f" ] || fail "cmake --install: $f missing or not executable"
done
for f in share/man/man1/dormilo2.1 share/man/man1/dormilo2-passwd.1 share/man/man1/dormilo2-lock.1 \
         share/doc/dormilo2/README.md; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install: $f missing"
done

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
  exit 1
}
deb=$(ls "$scratch"/out/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { fail "no .deb built"; exit 1; }
dpkg-deb -c "$deb" >"$scratch/contents"
for f in ./usr/bin/dormilo2 ./usr/bin/dormilo2-passwd ./usr/bin/dormilo2-lock \
         ./usr/share/man/man1/dormilo2.1 ./usr/share/doc/dormilo2/README.md; do
  grep -q " $f\$" "$scratch/contents" || fail ".deb lacks $f"
done
grep -q ' ./usr/bin/dormilo2$' "$scratch/contents" &&
  grep ' ./usr/bin/dormilo2$' "$scratch/contents" | grep -q '^-rwxr-xr-x' ||
  fail ".deb: dormilo2 is not an executable file"
if grep -Eq '_tests$|/bench|/pictures$' "$scratch/contents"; then
  fail ".deb carries test or tool programs"
fi
[ "$(dpkg-deb -f "$deb" Package)" = dormilo2 ] || fail ".deb Package field"
[ -n "$(dpkg-deb -f "$deb" Version)" ] || fail ".deb has no Version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail ".deb Depends does not name libc6"

# What the package installs runs: stripping or a missing library would show here.
dpkg-deb -x "$deb" "$scratch/root"
version=$("$scratch/root/usr/bin/dormilo2" --version | head -n 1)
[ "$version" = "dormilo2 $(dpkg-deb -f "$deb" Version)" ] || fail ".deb dormilo2 --version says '$version'"
"$scratch/root/usr/bin/dormilo2-passwd" --help | grep -q '^Usage: dormilo2-passwd' ||
  fail ".deb dormilo2-passwd --help"

# The manual page must render without warnings.
warnings=$(MANWIDTH=80 man --warnings -l "$scratch/prefix/share/man/man1/dormilo2.1" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "man dormilo2: $warnings"

if [ "$failed" -ne 0 ]; then
  echo "--- dpkg-deb -c" >&2
  cat "$scratch/contents" >&2
  exit 1
fi
echo "ok: $(basename "$deb")"
