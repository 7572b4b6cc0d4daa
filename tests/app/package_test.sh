#!/bin/sh
# Installs the build under a scratch prefix and builds the .deb, then checks that both hold the
# programs, the manual pages and the docs where Debian puts them, and nothing from the tests;
# that lintian finds nothing to warn about, that the programs are hardened, and that help2man
# makes sense of all three.
# Usage: package_test.sh BUILD_DIR [hardened|unhardened]
# (unhardened: a sanitizer or debug build, whose hardening is not checked.)
# Everything happens in a folder of its own, so that it can run beside the other tests.
set -eu
build=$1
hardening=${2:-hardened}
scratch=$(mktemp -d /tmp/dormilo2-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
for tool in lintian hardening-check help2man man dpkg-parsechangelog; do
  command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
for f in bin/dormilo2 bin/dormilo2-passwd bin/dormilo2-lock; do
  [ -x "$scratch/prefix/$f" ] || fail "cmake --install: $f missing or not executable"
done
for f in share/man/man1/dormilo2.1.gz share/man/man1/dormilo2-passwd.1.gz \
         share/man/man1/dormilo2-lock.1.gz share/doc/dormilo2/user-guide.md \
         share/doc/dormilo2/copyright share/doc/dormilo2/changelog.gz; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install: $f missing"
done
# The installed guide is a user's whole story: nothing in it may lead back into a source tree.
if grep -nE 'demo\.sh|test\.sh|build/dev|DEVELOPING|--preset|ctest' \
     "$scratch/prefix/share/doc/dormilo2/user-guide.md" >&2; then
  fail "user-guide.md speaks of the source tree's builds or tests"
fi

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
  exit 1
}
deb=$(ls "$scratch"/out/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { fail "no .deb built"; exit 1; }
dpkg-deb -c "$deb" >"$scratch/contents"
for f in ./usr/bin/dormilo2 ./usr/bin/dormilo2-passwd ./usr/bin/dormilo2-lock \
         ./usr/share/man/man1/dormilo2.1.gz ./usr/share/man/man1/dormilo2-passwd.1.gz \
         ./usr/share/man/man1/dormilo2-lock.1.gz ./usr/share/doc/dormilo2/user-guide.md \
         ./usr/share/doc/dormilo2/copyright ./usr/share/doc/dormilo2/changelog.gz; do
  grep -q " $f\$" "$scratch/contents" || fail ".deb lacks $f"
done
grep -q ' ./usr/bin/dormilo2$' "$scratch/contents" &&
  grep ' ./usr/bin/dormilo2$' "$scratch/contents" | grep -q '^-rwxr-xr-x' ||
  fail ".deb: dormilo2 is not an executable file"
if grep -Eq '_tests$|/bench|/pictures$' "$scratch/contents"; then
  fail ".deb carries test or tool programs"
fi
if grep -Eq '/man/.*\.[0-9]$' "$scratch/contents"; then
  fail ".deb carries an uncompressed manual page"
fi
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package)" = dormilo2 ] || fail ".deb Package field"
[ -n "$version" ] || fail ".deb has no Version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail ".deb Depends does not name libc6"

# lintian: no error and no warning, and none of the hardening notes either.
status=0
lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian" 2>"$scratch/lintian.err" ||
  status=$?
if [ "$status" -eq 1 ]; then
  fail "lintian did not run:"
  cat "$scratch/lintian.err" >&2
else
  notes='binary-has-unneeded-section'
  [ "$hardening" = unhardened ] || notes="$notes|hardening-"
  if [ "$status" -ne 0 ] || grep -Eq "^[EW]: |^I: [^ ]+ ($notes)" "$scratch/lintian"; then
    fail "lintian:"
    cat "$scratch/lintian" >&2
  fi
fi

# What the package installs runs: stripping or a missing library would show here.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
first=$("$root/usr/bin/dormilo2" --version | head -n 1)
[ "$first" = "dormilo2 $version" ] || fail ".deb dormilo2 --version says '$first'"
"$root/usr/bin/dormilo2-passwd" --help | grep -q '^Usage: dormilo2-passwd' ||
  fail ".deb dormilo2-passwd --help"
first=$("$root/usr/bin/dormilo2-lock" --version | head -n 1)
[ "$first" = "dormilo2-lock $version" ] || fail ".deb dormilo2-lock --version says '$first'"

# Debian's hardening, on both programs. Debian 12's C library start files carry no control
# flow marking, so no program linked on it can pass that one check.
if [ "$hardening" = unhardened ]; then
  echo "hardening not checked: a sanitizer or unoptimised build" >"$scratch/hardening"
else
  hardening-check --nocfprotection "$root/usr/bin/dormilo2" "$root/usr/bin/dormilo2-passwd" \
    >"$scratch/hardening" 2>&1 || { fail "hardening-check:"; cat "$scratch/hardening" >&2; }
fi

# The manual pages are gzipped and render without warnings.
for page in dormilo2 dormilo2-passwd dormilo2-lock; do
  gz=$root/usr/share/man/man1/$page.1.gz
  [ -f "$gz" ] || continue
  gzip -t "$gz" || fail "$page.1.gz is not gzip"
  out=$(MANWIDTH=80 man --warnings -l "$gz" 2>"$scratch/man.err") || fail "man -l $page.1.gz failed"
  [ ! -s "$scratch/man.err" ] || { fail "man $page:"; cat "$scratch/man.err" >&2; }
  printf '%s\n' "$out" | grep -q "^NAME" || fail "man -l $page.1.gz shows no NAME"
  printf '%s\n' "$out" | grep -Eq "^ *$page +- " || fail "man -l $page.1.gz: no '$page - ' line"
done

# The changelog speaks of the version packaged; the copyright file is machine-readable.
zcat "$root/usr/share/doc/dormilo2/changelog.gz" >"$scratch/changelog"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>"$scratch/parse.err") ||
  { fail "changelog does not parse:"; cat "$scratch/parse.err" >&2; }
[ "$logged" = "$version" ] || fail "changelog's latest entry is $logged, the package $version"
head -n 1 "$root/usr/share/doc/dormilo2/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"

# help2man, as a packager without a manual page would run it, finds the name, the version, the
# usage, where to report bugs and the copyright in all three.
for p in dormilo2 dormilo2-passwd dormilo2-lock; do
  help2man -N "$root/usr/bin/$p" >"$scratch/$p.h2m" 2>"$scratch/h2m.err" ||
    { fail "help2man $p:"; cat "$scratch/h2m.err" >&2; continue; }
  name=$(sed -n '/^\.SH NAME$/{n;p;q}' "$scratch/$p.h2m")
  [ "$name" = "$p \\- manual page for $p $version" ] || fail "help2man $p NAME: $name"
  grep -qx ".B $p" "$scratch/$p.h2m" || fail "help2man $p: no SYNOPSIS of $p"
  grep -A1 '^\.SH "REPORTING BUGS"$' "$scratch/$p.h2m" | grep -q 'maintainers@dormilo2.org' ||
    fail "help2man $p: no REPORTING BUGS"
  grep -A1 '^\.SH COPYRIGHT$' "$scratch/$p.h2m" | grep -q 'The dormilo2 developers' ||
    fail "help2man $p: no COPYRIGHT"
done

if [ "$failed" -ne 0 ]; then
  echo "--- dpkg-deb -c" >&2
  cat "$scratch/contents" >&2
  exit 1
fi
echo "ok: $(basename "$deb")"
cat "$scratch/hardening"
