#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Counts the guest instructions of the library's operations on 32-bit
# little-endian MIPS under qemu-user (bench/qemu-count/): a release cross
# build in _build-mipsel-bench, the counting plugin built for this machine,
# the table of instructions per operation against floors and the plain
# algorithms, and the check of the size of the library's .text.
# Usage: scripts/bench-mipsel.sh
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user
sh scripts/mipsel-sysroot.sh

build=_build-mipsel-bench
sysroot=_cache/mipsel-sysroot
[ -f $build/build.ninja ] ||
  meson setup $build -Dbuildtype=release -Dtests=false \
    --cross-file $sysroot/sysroot.txt --cross-file cross/mipsel-linux-gnu.txt >/dev/null
meson compile -C $build >/dev/null

MESON_EXE_WRAPPER="qemu-mipsel -L $sysroot" \
  sh bench/qemu-count/count-run.sh $build/bench/qemu-count/libsev-count.so \
  $build/bench/qemu-count/count-driver

# the size check of the library's code, on this release build
status=0
log=$(meson test -C $build text-size --verbose 2>&1) || status=$?
printf '\n'
echo "$log" | grep '\.text:' || echo "$log"
exit $status
