#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Prepares a mipsel target root with GLib, GObject and libical for the cross build in
# cross/mipsel-linux-gnu.txt: downloads Debian's mipsel packages and unpacks
# them into _cache/mipsel-sysroot (or the directory given). Installing them
# through multiarch is not used: it needs the mipsel versions to equal the
# host's, and the mipsel archive often lags behind.
# It also writes DIR/sysroot.txt, a machine file that defines the constant
# `sysroot` for the cross file; give it first:
#   --cross-file DIR/sysroot.txt --cross-file cross/mipsel-linux-gnu.txt
# The .pc files are rewritten to find their headers and libraries relative to
# themselves, so the tree can be moved.
# Usage: scripts/mipsel-sysroot.sh [DIR]
set -eu
cd "$(dirname "$0")/.."

root=${1:-_cache/mipsel-sysroot}

# Run-time libraries for the test programs under qemu, and the development
# files that the cross compiler and pkg-config read.
packages="libc6 libgcc-s1 libglib2.0-0 libglib2.0-dev libpcre2-8-0 libpcre2-dev libffi8
  libffi-dev zlib1g libmount1 libblkid1 libselinux1"
# libical, which the tests and the instruction counts compare the recurrence
# engine with, and what it needs at run time (ICU, Berkeley DB, the C++
# runtime) and ICU's .pc files, which libical.pc names.
packages="$packages libical3 libical-dev libicu72 libicu-dev libdb5.3 libstdc++6"
# The .pc files that gio-2.0.pc names, for the D-Bus example.
packages="$packages zlib1g-dev libmount-dev libblkid-dev libselinux1-dev libsepol-dev"

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
  echo "mipsel-sysroot: adding the mipsel architecture to dpkg"
  $SUDO dpkg --add-architecture mipsel
fi
if ! apt-cache show libglib2.0-0:mipsel >/dev/null 2>&1; then
  $SUDO apt-get update -qq </dev/null
fi

# The versions apt offers now; the tree is rebuilt when they change.
list=""
for p in $packages; do
  list="$list $p:mipsel"
done
# shellcheck disable=SC2086
want=$(apt-cache policy $list |
  awk '/^[^ ].*:mipsel:$/ { sub(/:mipsel:$/, ""); p = $0 } /^ *Candidate:/ { print p, $2 }')
for p in $packages; do
  echo "$want" | grep -q "^$p [^(]" ||
    { echo "mipsel-sysroot: no mipsel candidate for $p" >&2; exit 1; }
done
write_machine_file () {
  abs=$(cd "$root" && pwd)
  case $abs in
    *"'"*|*'\\'*) echo "mipsel-sysroot: $abs: quotes and backslashes cannot go in a machine file" >&2
      exit 1 ;;
  esac
  text=$(printf "# Written by scripts/mipsel-sysroot.sh\n[constants]\nsysroot = '%s'" "$abs")
  # rewritten only when it changes, or meson would reconfigure every time
  if [ ! -f "$root/sysroot.txt" ] || [ "$(cat "$root/sysroot.txt")" != "$text" ]; then
    echo "$text" > "$root/sysroot.txt"
  fi
}

if [ -f "$root/.packages" ] && [ "$(cat "$root/.packages")" = "$want" ]; then
  write_machine_file
  exit 0
fi

echo "mipsel-sysroot: unpacking $(echo $packages | wc -w) mipsel packages into $root"
rm -rf "$root"
mkdir -p "$root/.debs"
debs=$(cd "$root/.debs" && pwd)
# apt drops privileges to _apt for downloads, which cannot write here.
# shellcheck disable=SC2086
(cd "$debs" && apt-get download -qq -o APT::Sandbox::User=root $list </dev/null)
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$root"
done
rm -rf "$debs"

# prefix=/usr becomes a path relative to the .pc file itself.
find "$root" -name '*.pc' -path '*/pkgconfig/*' | while read -r pc; do
  rel=${pc#"$root"/usr/}
  up=$(dirname "$rel" | sed 's|[^/][^/]*|..|g')
  sed -i "s|^prefix=/usr\$|prefix=\${pcfiledir}/$up|" "$pc"
done

write_machine_file
echo "$want" > "$root/.packages"
