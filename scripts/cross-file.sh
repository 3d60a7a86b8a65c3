#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds sev for mipsel as a device image's build would: with the cross file
# that `meson env2mfile --cross --debarch mipsel` writes (no exe_wrapper, no
# property of this project's), a machine file that only points into the
# sysroot, a sysroot that holds what the library needs and no more (the
# target's GLib and GObject, without gio and libical), and default options.
# Setup, build and install must pass; the library and sev-tool must be
# installed, and the summary must say what was left out.
# Usage: scripts/cross-file.sh
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh g++-mipsel-linux-gnu binutils-mipsel-linux-gnu dpkg-dev
sh scripts/mipsel-sysroot.sh

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A copy of the sysroot (hard links) without gio and libical.
sysroot=$tmp/sysroot
cp -al _cache/mipsel-sysroot "$sysroot"
lib=$sysroot/usr/lib/mipsel-linux-gnu
rm -rf "$lib"/pkgconfig/gio-*.pc "$lib"/libgio-2.0.so* "$sysroot"/usr/include/glib-2.0/gio \
  "$lib"/pkgconfig/libical*.pc "$lib"/libical*.so* "$sysroot"/usr/include/libical
[ -z "$(find "$sysroot" -name 'gio-2.0.pc' -o -name 'libgio-2.0.so*' -o -name 'libical.pc')" ]

meson env2mfile --cross --debarch mipsel -o "$tmp/env2mfile.txt" >/dev/null 2>&1
# Meson 1.0's env2mfile writes Debian's name of the processor as its family;
# Meson's name, which later versions and other generators write, is mips.
sed -i "s/^cpu_family = 'mipsel'$/cpu_family = 'mips'/" "$tmp/env2mfile.txt"
if grep -q 'exe_wrapper' "$tmp/env2mfile.txt"; then
  echo "cross-file: meson env2mfile wrote an exe_wrapper; this check wants a file without" >&2
  exit 1
fi
# The sysroot's machine file: where its .pc files and libraries are.
cat > "$tmp/sysroot.txt" <<EOF
[constants]
sysroot = '$sysroot'
[binaries]
pkgconfig = 'pkg-config'
[properties]
sys_root = sysroot
pkg_config_libdir = [sysroot / 'usr/lib/mipsel-linux-gnu/pkgconfig']
[built-in options]
c_link_args = ['-Wl,-rpath-link,' + sysroot / 'lib/mipsel-linux-gnu',
  '-Wl,-rpath-link,' + sysroot / 'usr/lib/mipsel-linux-gnu']
cpp_link_args = c_link_args
EOF

build=$tmp/build
if ! meson setup "$build" --cross-file "$tmp/env2mfile.txt" --cross-file "$tmp/sysroot.txt" \
    --prefix=/usr > "$tmp/setup.log" 2>&1; then
  cat "$tmp/setup.log"
  echo "cross-file: meson setup failed with the distribution's cross file" >&2
  exit 1
fi
sed -n '/^  sev$/,/^$/p' "$tmp/setup.log"
grep -qE 'D-Bus example +: no \(gio-2.0 not found\)' "$tmp/setup.log" ||
  { echo "cross-file: the summary does not say that the D-Bus example was left out" >&2; exit 1; }
meson compile -C "$build" > "$tmp/compile.log" 2>&1 || { tail -n 40 "$tmp/compile.log"; exit 1; }
meson install -C "$build" --destdir "$tmp/root" --no-rebuild --quiet > /dev/null
# The libdir is Meson's default for a cross build (lib), as no --libdir is given.
for f in usr/lib/libsev.so.1 usr/lib/pkgconfig/sev.pc usr/include/sev/sev.h usr/bin/sev-tool; do
  [ -e "$tmp/root/$f" ] || { echo "cross-file: /$f was not installed" >&2; exit 1; }
done
for f in usr/lib/libsev.so.1 usr/bin/sev-tool; do
  machine=$(mipsel-linux-gnu-readelf -h "$tmp/root/$f" | sed -n 's/^ *Machine: *//p')
  echo "/$f: $machine"
  [ "$machine" = "MIPS R3000" ] || { echo "cross-file: /$f is not a MIPS program" >&2; exit 1; }
done
echo "cross-file: built and installed for mipsel with a distribution's cross file and a sysroot without gio"
