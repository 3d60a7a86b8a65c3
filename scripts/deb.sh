#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the Debian packages (libsev1, libsev-dev, sev-tools) from a clean
# copy of the tree, checks them with lintian (no error or warning may
# remain), installs them, builds the C consumer test and the examples that
# libsev-dev ships against the installed packages through pkg-config, runs
# the consumer and the installed sev-tool, then removes the packages again. Needs Debian and root; elsewhere it says why
# and skips. The packages are left in _build-deb/.
# DEB_BUILD_OPTIONS defaults to "nocheck": the suite runs in scripts/test.sh.
# Usage: scripts/deb.sh
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)

if [ ! -f /etc/debian_version ] || ! command -v dpkg >/dev/null; then
  echo "deb: skipped, this is not Debian"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "deb: skipped, installing the packages needs root"
  exit 0
fi
sh scripts/setup.sh build-essential debhelper dpkg-dev fakeroot lintian libical-dev \
  abigail-tools

packages="sev-tools libsev-dev libsev1"
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project=$(meson introspect meson.build --projectinfo |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["version"])')
if [ "$version" != "$project" ]; then
  echo "deb: debian/changelog is at $version, the project at $project" >&2
  exit 1
fi

# dpkg waits for no one: another apt or dpkg run holds its lock for a while.
dpkg_locked () {
  for _ in $(seq 60); do
    if "$@" 2>"$tmp/dpkg.err"; then
      return 0
    fi
    grep -q 'lock' "$tmp/dpkg.err" || { cat "$tmp/dpkg.err" >&2; return 1; }
    sleep 5
  done
  cat "$tmp/dpkg.err" >&2
  return 1
}

tmp=$(mktemp -d)
installed=no
cleanup () {
  if [ $installed = yes ]; then
    # shellcheck disable=SC2086
    dpkg_locked dpkg --purge $packages >/dev/null || echo "deb: could not remove $packages" >&2
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

for p in $packages; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed'; then
    echo "deb: $p is installed already; remove it first (dpkg --purge $packages)" >&2
    exit 1
  fi
done

# The tree as git sees it, with the working tree's changes and without the
# build directories and caches that .gitignore names.
src=$tmp/sev-$version
mkdir "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files --cached --others --exclude-standard |
    while IFS= read -r f; do [ -e "$f" ] && echo "$f"; done |
    tar -c --verbatim-files-from -T - | tar -x -C "$src"
else
  tar -c --exclude='./_build*' --exclude='./build*' --exclude='./_cache' . | tar -x -C "$src"
fi

echo "deb: building $packages $version"
(cd "$src" &&
  DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-"nocheck parallel=$(nproc)"} \
    dpkg-buildpackage -us -uc >"$tmp/build.log" 2>&1) ||
  { tail -n 40 "$tmp/build.log"; echo "deb: the package build failed"; exit 1; }
arch=$(dpkg --print-architecture)
changes=$tmp/sev_${version}_$arch.changes

echo "deb: lintian"
lintian --fail-on error,warning --info "$changes"

out=$top/_build-deb
rm -rf "$out"
mkdir "$out"
cp "$tmp"/*.deb "$tmp"/*.changes "$tmp"/*.dsc "$tmp"/*.tar.* "$tmp"/*.buildinfo "$out/"

# What each package must hold (read from the .deb: a minimal system may be
# set up to leave manual pages out when installing).
holds () {
  dpkg-deb -c "$out/$1"_*.deb | awk '{ print $6 }' | grep -qx "./$2" ||
    { echo "deb: $1 lacks /$2"; exit 1; }
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
holds libsev1 "usr/lib/$multiarch/libsev.so.1"
holds libsev-dev "usr/include/sev/sev-version.h"
holds libsev-dev "usr/lib/$multiarch/pkgconfig/sev.pc"
holds libsev-dev usr/share/doc/libsev-dev/examples/sev-dbus.h
holds libsev-dev usr/share/doc/libsev-dev/examples/Makefile
holds sev-tools usr/bin/sev-tool
holds sev-tools usr/share/man/man1/sev-tool.1.gz
holds sev-tools usr/share/bash-completion/completions/sev-tool

# Nothing installed links libical or ICU: the recurrence is the library's.
for p in libsev1 sev-tools; do
  depends=$(dpkg-deb -f "$out/$p"_*.deb Depends)
  case $depends in
    *libical*|*libicu*) echo "deb: $p depends on libical or ICU: $depends"; exit 1 ;;
  esac
done

echo "deb: installing"
installed=yes
dpkg_locked dpkg -i "$out"/libsev1_*.deb "$out"/libsev-dev_*.deb "$out"/sev-tools_*.deb >/dev/null
# shellcheck disable=SC2086
dpkg-query -W $packages

# The consumer, built as any program on the system is built against the
# installed library.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$tmp/consumer" tests/consumer.c \
  $(pkg-config --cflags --libs sev)
"$tmp/consumer" > "$tmp/consumer.out"
cat "$tmp/consumer.out"
[ "$(cat "$tmp/consumer.out")" = "consumer: ok, headers $(pkg-config --modversion sev)" ]
/usr/bin/sev-tool validate examples/schedules/daily-alarm.sev
sh tests/check-examples.sh --installed /usr/share/doc/libsev-dev/examples cc

echo "deb: removing $packages"
# shellcheck disable=SC2086
dpkg_locked dpkg --purge $packages >/dev/null
installed=no
echo "deb: packages built, clean under lintian, installed, used and removed (in _build-deb/)"
