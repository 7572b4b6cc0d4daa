#!/bin/sh
# The Debian source package, built as a distribution builds it: dpkg-buildpackage in a clean
# clone of the committed tree (what is not committed is not tested), lintian on the result,
# the .deb's contents and programs (hardened, versioned, with manual pages help2man agrees
# with), the boot unit through systemd-analyze verify; and, as root only, because it installs
# and removes packages on this machine: autopkgtest on the built package, then apt install and
# apt purge, which must leave nothing behind. Before all that, `cmake --install` on its own.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
# Everything happens in a folder of its own, so that it can run beside the other tests.
set -eu
build=$1
source=$2
scratch=$(mktemp -d /tmp/dormilo2-package-XXXXXX)
installed_here=no
cleanup() {
  if [ "$installed_here" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq dormilo2 >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
for tool in git dpkg-buildpackage dh lintian hardening-check help2man man dpkg-parsechangelog \
            systemd-analyze autopkgtest; do
  command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
started=$(date +%s)
lap() { echo "$1: $(($(date +%s) - started)) s"; }

# cmake --install alone: the programs, the manual pages, the guide and the unit, and nothing of
# what debhelper does for the package (compressing, Debian's own files).
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
for f in bin/dormilo2 bin/dormilo2-passwd bin/dormilo2-lock; do
  [ -x "$prefix/$f" ] || fail "cmake --install: $f missing or not executable"
done
for f in share/man/man1/dormilo2.1 share/man/man1/dormilo2-passwd.1 share/man/man1/dormilo2-lock.1 \
         share/doc/dormilo2/README.md lib/systemd/system/dormilo2-boot.service \
         lib/systemd/system/dormilo2-sleep.service \
         lib/systemd/system/getty@tty1.service.d/dormilo2-boot.conf libexec/dormilo2/boot-lock; do
  [ -f "$prefix/$f" ] || fail "cmake --install: $f missing"
done
(cd "$prefix" && find . -name '*.gz' -o -path '*lintian*' -o -name copyright -o -name '*.cast') \
  >"$scratch/debhelpers"
[ ! -s "$scratch/debhelpers" ] || { fail "cmake --install does debhelper's work:"; cat "$scratch/debhelpers" >&2; }
# The installed guide is a user's whole story: nothing in it may lead back into a source tree.
if grep -nE 'demo\.sh|test\.sh|build/dev|DEVELOPING|--preset|ctest' \
     "$prefix/share/doc/dormilo2/README.md" >&2; then
  fail "the installed README speaks of the source tree's builds or tests"
fi
first=$("$prefix/bin/dormilo2-lock" --version | head -n 1)
[ "$first" = "dormilo2-lock $("$prefix/bin/dormilo2" --version | sed -n '1s/^dormilo2 //p')" ] ||
  fail "cmake --install: dormilo2-lock --version says '$first'"

# The source package, from a clean clone, as a distribution's build machine would build it.
git -C "$source" diff --quiet HEAD 2>/dev/null ||
  echo "note: uncommitted changes in $source are not in the package built here" >&2
git clone -q --no-hardlinks "$source" "$scratch/dormilo2"
jobs=$(( $(nproc) / 2 )); [ "$jobs" -ge 2 ] || jobs=2
options="parallel=$jobs"
profiles=
# DORMILO2_PACKAGE_NOCHECK=1: without building and running the tests (minutes less).
[ -z "${DORMILO2_PACKAGE_NOCHECK:-}" ] || { options="$options nocheck"; profiles=nocheck; }
if ! (cd "$scratch/dormilo2" && DEB_BUILD_OPTIONS="$options" DEB_BUILD_PROFILES="$profiles" \
        dpkg-buildpackage -us -uc -b) >"$scratch/build.log" 2>&1; then
  tail -n 60 "$scratch/build.log" >&2
  fail "dpkg-buildpackage -us -uc -b failed"
  exit 1
fi
lap "dpkg-buildpackage ($options)"
changes=$(ls "$scratch"/dormilo2_*.changes)
deb=$(ls "$scratch"/dormilo2_*.deb)
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package)" = dormilo2 ] || fail ".deb Package field"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail ".deb Depends does not name libc6"
[ "$(dpkg-deb -f "$deb" Suggests)" = "screen, tmux" ] || fail ".deb Suggests: $(dpkg-deb -f "$deb" Suggests)"

# lintian on the .changes (the .buildinfo and the .deb with it) and on the .deb alone: no error,
# no warning, none of the hardening notes, no section Debian's strip would have taken out.
for what in "$changes" "$deb"; do
  status=0
  lintian --display-info --fail-on error,warning "$what" >"$scratch/lintian" 2>"$scratch/lintian.err" ||
    status=$?
  if [ "$status" -eq 1 ]; then
    fail "lintian did not run on $(basename "$what"):"
    cat "$scratch/lintian.err" >&2
  elif [ "$status" -ne 0 ] ||
       grep -Eq '^[EW]: |^I: [^ ]+ (binary-has-unneeded-section|hardening-)' "$scratch/lintian"; then
    fail "lintian $(basename "$what"):"
    cat "$scratch/lintian" >&2
  fi
done
lap lintian

dpkg-deb -c "$deb" | awk '{print $NF}' >"$scratch/contents"
for f in ./usr/bin/dormilo2 ./usr/bin/dormilo2-passwd ./usr/bin/dormilo2-lock \
         ./usr/share/man/man1/dormilo2.1.gz ./usr/share/man/man1/dormilo2-passwd.1.gz \
         ./usr/share/man/man1/dormilo2-lock.1.gz ./usr/share/doc/dormilo2/README.md.gz \
         ./usr/share/doc/dormilo2/copyright ./usr/share/doc/dormilo2/changelog.gz \
         ./usr/share/doc/dormilo2/tmux.conf.example ./usr/share/lintian/overrides/dormilo2 \
         ./lib/systemd/system/dormilo2-boot.service ./lib/systemd/system/dormilo2-sleep.service \
         ./lib/systemd/system/getty@tty1.service.d/dormilo2-boot.conf ./usr/libexec/dormilo2/boot-lock; do
  grep -qx "$f" "$scratch/contents" || fail ".deb lacks $f"
done
if grep -E '_tests$|_driver$|/bench|/pictures$|\.cast|/man/.*\.[0-9]$|/doc/.*\.md$|^\./var/' \
     "$scratch/contents" >&2; then
  fail ".deb carries a test program, a tool, the recording, an uncompressed page or the boot folder"
fi
# Installed and left alone: never started, and never stopped by an upgrade.
dpkg-deb -e "$deb" "$scratch/control"
if grep -n 'deb-systemd-invoke' "$scratch/control"/*inst "$scratch/control"/*rm >&2; then
  fail "a maintainer script starts, restarts or stops the unit"
fi

# What the package installs runs: stripping or a missing library would show here.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
for p in dormilo2 dormilo2-passwd dormilo2-lock; do
  first=$("$root/usr/bin/$p" --version | head -n 1)
  [ "$first" = "$p $version" ] || fail ".deb $p --version says '$first', the package is $version"
done

# Debian's hardening, on both programs. Debian 12's C library start files carry no control
# flow marking, so no program linked on it can pass that one check.
hardening-check --nocfprotection "$root/usr/bin/dormilo2" "$root/usr/bin/dormilo2-passwd" \
  >"$scratch/hardening" 2>&1 || { fail "hardening-check:"; cat "$scratch/hardening" >&2; }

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

# The boot unit as the package has it. systemd-analyze checks that its program and its manual
# page exist, so outside an installed system it checks a copy pointed into the unpacked tree.
lock=$root/usr/libexec/dormilo2/boot-lock
grep -qx '/usr/bin/dormilo2 --all' "$lock" || fail "the boot lock does not run /usr/bin/dormilo2 --all"
grep -q '^cd /var/lib/dormilo2 ' "$lock" || fail "the boot lock does not run in /var/lib/dormilo2"
grep -qx 'ExecStartPre=/usr/libexec/dormilo2/boot-lock' \
  "$root/lib/systemd/system/getty@tty1.service.d/dormilo2-boot.conf" ||
  fail "getty@tty1's drop-in does not run the boot lock"
sleep_unit=$root/lib/systemd/system/dormilo2-sleep.service
grep -qx 'ExecStart=/usr/bin/dormilo2 --all --switch' "$sleep_unit" ||
  fail "the sleep unit does not run /usr/bin/dormilo2 --all --switch"
grep -qx 'WorkingDirectory=/var/lib/dormilo2' "$sleep_unit" || fail "the sleep unit does not run in /var/lib/dormilo2"
mkdir "$scratch/unit"
for u in dormilo2-boot.service dormilo2-sleep.service; do
  sed "s|=/usr/bin/|=$root/usr/bin/|" "$root/lib/systemd/system/$u" >"$scratch/unit/$u"
done
# It warns of an unknown key and goes on: any word from it is a failure.
verify() {
  unit_file=$1
  shift
  "$@" systemd-analyze verify "$unit_file" >"$scratch/verify" 2>&1 && [ ! -s "$scratch/verify" ] ||
    { fail "systemd-analyze verify $unit_file:"; cat "$scratch/verify" >&2; }
}
verify "$scratch/unit/dormilo2-boot.service" env MANPATH="$root/usr/share/man"
verify "$scratch/unit/dormilo2-sleep.service" env MANPATH="$root/usr/share/man"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped, not root: autopkgtest, apt install and apt purge (they change this machine)"
elif [ "$(dpkg-query -W -f='${db:Status-Status}' dormilo2 2>/dev/null || true)" != "" ] &&
     [ "$(dpkg-query -W -f='${db:Status-Status}' dormilo2 2>/dev/null)" != not-installed ]; then
  echo "skipped: dormilo2 is installed on this machine; autopkgtest and purge would replace it"
elif [ -e /var/lib/dormilo2 ]; then
  # What an install makes there would go unseen.
  fail "/var/lib/dormilo2 is here before an install: left by an earlier one, remove it"
else
  export DEBIAN_FRONTEND=noninteractive
  # apt install, then every path the package holds gone after apt purge (folders other packages
  # own aside), the boot lock's folder and an admin's enabling of the unit included.
  installed_here=yes
  apt-get install -y -qq "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt install"; }
  dpkg -L dormilo2 | grep -vx '/\.' >"$scratch/paths"
  echo /var/lib/dormilo2 >>"$scratch/paths"
  [ "$(stat -c '%a %U' /var/lib/dormilo2 2>/dev/null)" = "700 root" ] || fail "no /var/lib/dormilo2 of mode 0700"
  [ -f /var/lib/dormilo2/BOOT.DAT ] && [ ! -s /var/lib/dormilo2/BOOT.DAT ] || fail "no empty BOOT.DAT"
  verify /lib/systemd/system/dormilo2-boot.service env
  verify /lib/systemd/system/dormilo2-sleep.service env
  if find /etc/systemd -name 'dormilo2*' | grep . >&2; then
    fail "the package enabled the boot lock"
  fi
  wants=/etc/systemd/system/getty@tty1.service.wants/dormilo2-boot.service
  printf 'letmein' >/var/lib/dormilo2/HALVORN.DAT
  systemctl enable dormilo2-boot.service >"$scratch/enable.log" 2>&1 ||
    { cat "$scratch/enable.log" >&2; fail "systemctl enable dormilo2-boot.service"; }
  [ -L "$wants" ] || fail "systemctl enable made no $wants"
  echo "$wants" >>"$scratch/paths"
  apt-get purge -y -qq dormilo2 >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt purge"; }
  installed_here=no
  while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1 || fail "left after purge: $path"
    fi
  done <"$scratch/paths"
  if find /etc /var/lib/systemd /lib/systemd -name '*dormilo2*' 2>/dev/null | grep . >&2; then
    fail "systemd state of the unit left after purge"
  fi
  left=$(dpkg-query -W -f='${db:Status-Status}' dormilo2 2>/dev/null || true)
  [ -z "$left" ] || [ "$left" = not-installed ] || fail "dpkg still has dormilo2 after purge: $left"
  lap "apt install and purge"

  # autopkgtest installs the package for its tests; it is purged again afterwards.
  installed_here=yes
  if ! autopkgtest -B "$deb" "$scratch/dormilo2" -- null >"$scratch/autopkgtest.log" 2>&1; then
    tail -n 60 "$scratch/autopkgtest.log" >&2
    fail "autopkgtest"
  fi
  sed -n '/@@@@ summary$/,$p' "$scratch/autopkgtest.log" | grep -E '^[^ ]+ +(PASS|FAIL|SKIP)' || true
  lap autopkgtest
fi

if [ "$failed" -ne 0 ]; then
  echo "--- dpkg-deb -c" >&2
  cat "$scratch/contents" >&2
  exit 1
fi
echo "ok: $(basename "$deb")"
cat "$scratch/lintian"
cat "$scratch/hardening"
