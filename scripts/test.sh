#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds everything and runs every test, in this order:
#   1. the suite on a warning-free build (_build), with the checks of the
#      exported symbols and their versions, the ABI, the SPDX lines, the
#      installed consumer and the subproject consumer;
#   2. as root, the power-cut test of the schedule file on ext4
#      (tests/powercut/run.sh; skipped elsewhere);
#   3. the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#      (_build-asan);
#   4. the suite under valgrind memcheck (meson test --setup=valgrind);
#   5. the word-at-a-time VEVENT scanner of targets without SSE2 on this
#      machine (-Dsimd=false: _build-words, and its scanner tests under
#      valgrind and the sanitizers in _build-words-asan);
#   6. the suite cross-built for 32-bit little-endian MIPS and run under
#      qemu-user, the instruction counter's self-test included
#      (scripts/test-mipsel.sh), and the library built with a distribution's
#      cross file against a sysroot without gio (scripts/cross-file.sh);
#   7. the Debian packages built in a throwaway Debian root from a clean
#      copy, checked with lintian and tried in a fresh copy of the root
#      (scripts/deb.sh; root on Debian only), and the same for mipsel in a
#      Debian mipsel root under qemu-user (scripts/deb-mipsel.sh);
#   8. the API reference, its coverage and its rendered pages in headless
#      Chromium (_build-docs);
#   9. the race of the first type registrations under ThreadSanitizer
#      (scripts/tsan.sh);
#  10. each fuzz target for SEV_FUZZ_SECONDS (default 60; scripts/fuzz.sh).
# Each stage prints how long the run has taken so far.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
# the power-cut test's FUSE image, ext4 tools and loop devices
sh scripts/setup.sh fuse3 libfuse3-dev e2fsprogs util-linux mount

step () { printf '\n== %s (at %ss)\n' "$*" $(($(date +%s) - started)); }

step "build (warnings are errors)"
[ -f _build/build.ninja ] || meson setup _build -Dwerror=true >/dev/null
meson configure _build -Dwerror=true
meson compile -C _build
step "tests"
meson test -C _build --print-errorlogs

step "power-cut test of the schedule file"
sh tests/powercut/run.sh _build || [ $? -eq 77 ]

step "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
[ -f _build-asan/build.ninja ] ||
  meson setup _build-asan -Dwerror=true -Db_sanitize=address,undefined -Db_lundef=false \
    -Dbuildtype=debug >/dev/null
meson compile -C _build-asan
meson test -C _build-asan --print-errorlogs --no-suite checks

step "tests under valgrind memcheck"
meson test -C _build --setup=valgrind --print-errorlogs --no-suite checks

step "word-at-a-time scanner (-Dsimd=false): tests, under ASan+UBSan, under valgrind"
[ -f _build-words/build.ninja ] || meson setup _build-words -Dwerror=true -Dsimd=false >/dev/null
meson compile -C _build-words
meson test -C _build-words --print-errorlogs --no-suite checks
meson test -C _build-words --setup=valgrind --print-errorlogs test-schedule fuzz-seeds-vevent
[ -f _build-words-asan/build.ninja ] ||
  meson setup _build-words-asan -Dwerror=true -Dsimd=false -Db_sanitize=address,undefined \
    -Db_lundef=false -Dbuildtype=debug >/dev/null
meson compile -C _build-words-asan
meson test -C _build-words-asan --print-errorlogs test-schedule fuzz-seeds-vevent

step "tests on mipsel under qemu-user"
sh scripts/test-mipsel.sh
step "mipsel build with a distribution's cross file, sysroot without gio"
sh scripts/cross-file.sh

step "Debian packages in a throwaway root: build, lintian, install, consumer"
sh scripts/deb.sh || [ $? -eq 77 ]
step "Debian mipsel packages in a mipsel root under qemu-user"
sh scripts/deb-mipsel.sh || [ $? -eq 77 ]

# GLib's own reference for the links from ours; Chromium with a font for the
# screenshots and the DOM checks of the rendered pages.
step "API reference (gtk-doc; an undocumented symbol fails, rendered pages checked in Chromium)"
sh scripts/setup.sh gtk-doc-tools libglib2.0-doc chromium fonts-dejavu-core
[ -f _build-docs/build.ninja ] ||
  meson setup _build-docs -Ddocs=true -Dtests=false -Dbenchmarks=disabled >/dev/null
meson compile -C _build-docs
meson test -C _build-docs --print-errorlogs

# Then the race of the first type registrations under ThreadSanitizer, and
# each fuzz target for a bounded time (SEV_FUZZ_SECONDS, default 60).
step "thread-race test under ThreadSanitizer"
sh scripts/tsan.sh

step "fuzz targets, ${SEV_FUZZ_SECONDS:-60}s each"
sh scripts/fuzz.sh

step "all tests passed"
