#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the Debian packages (libsev1, libsev-dev, sev-tools, gir1.2-sev-1.0) for ARCH inside
# a Debian 12 root of that architecture, as Debian's own builders do, and
# tries them in a fresh copy of that root; the build machine keeps its
# packages as they are. In order:
#   1. a root with build-essential, the Build-Depends of debian/control (the
#      nocheck profile) and what the trial needs, made by mmdebstrap from the
#      build machine's Debian sources, or taken from _cache/deb-root/ when one
#      was made for the same package list; the downloaded packages are kept
#      in _cache/deb-root/ too, so a new list fetches only what changed;
#   2. dpkg-buildpackage on a clean copy of the tree, inside the root
#      (DEB_BUILD_OPTIONS=nocheck: the suite runs in scripts/test.sh);
#   3. lintian on the result, on the build machine: no error or warning;
#   4. in a fresh copy of the root, scripts/deb-trial.sh: dpkg -i of the
#      four packages, the C consumer (tests/consumer.c) built with
#      pkg-config and run, sev-tool validate, new and next, the library from
#      Debian's python3 (tests/test-gi.py), the examples that libsev-dev
#      ships built with their Makefile, and the D-Bus service with the C and
#      the Python client among them on a dbus-daemon started in the root.
# A foreign ARCH (mipsel) runs under qemu-user-static through binfmt_misc,
# which the script mounts and registers when they are missing and
# unregisters afterwards; where binfmt_misc cannot be had it skips.
# The packages are left in _build-deb/ (the build machine's architecture)
# or _build-deb-ARCH/; the last line printed is that folder.
# Needs root and the package archive; without them it says why and exits 77.
# Usage: scripts/deb-root.sh [ARCH]    (default: the build machine's)
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)

skip () { echo "deb-root: skipped, $*"; exit 77; }
started=$(date +%s)
say () { echo "$tag: $* (at $(($(date +%s) - started))s)"; }

if [ ! -f /etc/debian_version ] || ! command -v dpkg >/dev/null; then
  skip "this is not Debian"
fi
[ "$(id -u)" -eq 0 ] || skip "making and entering a root needs root"
host_arch=$(dpkg --print-architecture)
arch=${1:-$host_arch}
suite=bookworm
tag="deb-root $arch"

sh scripts/setup.sh mmdebstrap arch-test dpkg-dev lintian
[ "$arch" = "$host_arch" ] || sh scripts/setup.sh qemu-user-static

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project=$(meson introspect meson.build --projectinfo |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["version"])')
if [ "$version" != "$project" ]; then
  echo "deb-root: debian/changelog is at $version, the project at $project" >&2
  exit 1
fi

tmp=$(mktemp -d)
binfmt_added=
binfmt_mounted=
cleanup () {
  [ -z "$binfmt_added" ] || echo -1 > "$binfmt_added" || true
  [ -z "$binfmt_mounted" ] || umount /proc/sys/fs/binfmt_misc || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs a command inside ROOT with /proc, /dev and a /tmp of its own, in a
# mount namespace of its own, so nothing stays mounted when it ends.
in_root () {
  dir=$1
  shift
  # shellcheck disable=SC2016
  unshare --mount --propagation private sh -eu -c '
    d=$1; shift
    mount -t proc proc "$d/proc"
    mount --rbind /dev "$d/dev"
    mount -t tmpfs tmpfs "$d/tmp"
    exec chroot "$d" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LC_ALL=C.UTF-8 "$@"' in_root "$dir" "$@"
}

# A foreign architecture's programs run under qemu-user-static, which
# binfmt_misc starts for them (the F flag keeps the emulator usable inside
# the root).
if ! arch-test "$arch" >/dev/null 2>&1; then
  conf=/usr/lib/binfmt.d/qemu-$arch.conf
  [ -f "$conf" ] || skip "no emulator for $arch ($conf)"
  if ! mountpoint -q /proc/sys/fs/binfmt_misc; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
      skip "binfmt_misc cannot be mounted here, so $arch programs cannot run"
    binfmt_mounted=yes
  fi
  entry=/proc/sys/fs/binfmt_misc/qemu-$arch
  if [ ! -e "$entry" ]; then
    cat "$conf" > /proc/sys/fs/binfmt_misc/register 2>/dev/null ||
      skip "qemu-$arch cannot be registered with binfmt_misc"
    binfmt_added=$entry
  fi
  arch-test "$arch" >/dev/null 2>&1 || skip "$arch programs do not run here under qemu"
fi

# What the root holds: the source's Build-Depends with the nocheck profile,
# and for the trial the compiler (build-essential is there), pkg-config, a
# D-Bus daemon and python3-gi.
build_deps=$(perl -MDpkg::Control::Info -MDpkg::Deps -e '
  my $src = Dpkg::Control::Info->new("debian/control")->get_source();
  my $deps = deps_parse($src->{"Build-Depends"}, build_dep => 1, reduce_restrictions => 1,
    build_profiles => ["nocheck"], host_arch => $ARGV[0]);
  deps_iterate($deps, sub { print $_[0]->{package}, "\n"; 1 });' "$arch")
# shellcheck disable=SC2086
packages=$(printf '%s\n' $build_deps pkg-config dbus-daemon python3-gi | sort -u | tr '\n' ' ')

# The build machine's Debian sources (not other vendors' archives).
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
cache=$top/_cache/deb-root
key=$(printf '%s\n' "$arch" "$suite" "$packages" "$(cat "$sources")" | sha256sum | cut -c1-16)
root_tar=$cache/$arch-$key.tar
debs=$cache/debs-$arch
mkdir -p "$debs"

if [ ! -f "$root_tar" ]; then
  uri=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb  *\(\[[^]]*\]  *\)\{0,1\}\([^ ]*\).*/\2/p' "$sources" |
    head -n 1)
  /usr/lib/apt/apt-helper download-file "$uri/dists/$suite/Release" "$tmp/Release" \
    >/dev/null 2>&1 || skip "no network to the package archive ($uri)"
  say "making a root with $packages"
  rm -f "$cache/$arch"-*.tar
  # shellcheck disable=SC2086,SC2016
  mmdebstrap --quiet --variant=buildd --architectures="$arch" --mode=root \
    --include="$(echo $packages | tr ' ' ',')" \
    --skip=download/empty --skip=essential/unlink \
    --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
    --setup-hook="sync-in '$debs' /var/cache/apt/archives/" \
    --customize-hook="sync-out /var/cache/apt/archives '$debs'" \
    --customize-hook='rm -f "$1"/var/cache/apt/archives/*.deb' \
    "$suite" "$tmp/root.tar" "$sources" > "$tmp/mmdebstrap.log" 2>&1 ||
    { tail -n 30 "$tmp/mmdebstrap.log"; echo "$tag: mmdebstrap failed" >&2; exit 1; }
  mv "$tmp/root.tar" "$root_tar"
fi

# The tree as git sees it, with the working tree's changes and without the
# build directories and caches that .gitignore names.
mkdir "$tmp/build"
tar -xf "$root_tar" -C "$tmp/build"
src=$tmp/build/build/sev-$version
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files --cached --others --exclude-standard |
    while IFS= read -r f; do [ -e "$f" ] && echo "$f"; done |
    tar -c --verbatim-files-from -T - | tar -x -C "$src"
else
  tar -c --exclude='./_build*' --exclude='./build*' --exclude='./_cache' . | tar -x -C "$src"
fi

say "building libsev1 libsev-dev sev-tools gir1.2-sev-1.0 $version"
in_root "$tmp/build" sh -c "cd /build/sev-$version &&
  DEB_BUILD_OPTIONS='nocheck parallel=$(nproc)' dpkg-buildpackage -us -uc -Pnocheck" \
  > "$tmp/build.log" 2>&1 ||
  { tail -n 40 "$tmp/build.log"; echo "$tag: the package build failed" >&2; exit 1; }

if [ "$arch" = "$host_arch" ]; then
  out=$top/_build-deb
else
  out=$top/_build-deb-$arch
fi
rm -rf "$out"
mkdir "$out"
cp "$tmp"/build/build/*.deb "$tmp"/build/build/*.changes "$tmp"/build/build/*.dsc \
  "$tmp"/build/build/*.tar.* "$tmp"/build/build/*.buildinfo "$out/"
rm -rf "$tmp/build"

say "lintian"
lintian --allow-root --fail-on error,warning --info "$out/sev_${version}_$arch.changes"

# What each package must hold (read from the .deb: a minimal system may be
# set up to leave manual pages out when installing).
multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
holds () {
  dpkg-deb -c "$out/$1"_*.deb | awk '{ print $6 }' | grep -qx "./$2" ||
    { echo "$tag: $1 lacks /$2" >&2; exit 1; }
}
holds libsev1 "usr/lib/$multiarch/libsev.so.1"
holds libsev-dev "usr/include/sev/sev-version.h"
holds libsev-dev "usr/lib/$multiarch/pkgconfig/sev.pc"
holds libsev-dev usr/share/doc/libsev-dev/examples/sev-dbus.h
holds libsev-dev usr/share/doc/libsev-dev/examples/Makefile
holds libsev-dev usr/share/doc/libsev-dev/examples/sev-provision.py
holds libsev-dev usr/share/gir-1.0/Sev-1.0.gir
holds gir1.2-sev-1.0 "usr/lib/$multiarch/girepository-1.0/Sev-1.0.typelib"
holds sev-tools usr/bin/sev-tool
holds sev-tools usr/share/man/man1/sev-tool.1.gz
holds sev-tools usr/share/bash-completion/completions/sev-tool

# Nothing installed links libical or ICU: the recurrence is the library's.
for p in libsev1 sev-tools gir1.2-sev-1.0; do
  depends=$(dpkg-deb -f "$out/$p"_*.deb Depends)
  case $depends in
    *libical*|*libicu*) echo "$tag: $p depends on libical or ICU: $depends" >&2; exit 1 ;;
  esac
done

say "installing into a fresh root"
trial=$tmp/trial
mkdir "$trial"
tar -xf "$root_tar" -C "$trial"
mkdir "$trial/sev"
cp "$out"/*.deb tests/consumer.c tests/test-gi.py scripts/deb-trial.sh "$trial/sev/"
in_root "$trial" sh /sev/deb-trial.sh /sev
say "packages built, clean under lintian, installed and used in a fresh $arch root"
echo "$out"
