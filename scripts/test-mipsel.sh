#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Cross-builds the library and every test program for 32-bit little-endian
# MIPS and runs the whole suite there under qemu-user (installs the cross
# compiler, qemu and the target's GLib when they are missing).
# Usage: scripts/test-mipsel.sh [meson test options...]
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user
sh scripts/mipsel-sysroot.sh

build=_build-mipsel
[ -f $build/build.ninja ] ||
  meson setup $build -Dwerror=true --cross-file _cache/mipsel-sysroot/sysroot.txt \
    --cross-file cross/mipsel-linux-gnu.txt >/dev/null
meson compile -C $build
# The emulator is slower than the build machine; the timeouts still bound
# the run.
meson test -C $build --print-errorlogs --timeout-multiplier 2 "$@"
