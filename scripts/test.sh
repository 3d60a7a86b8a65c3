#!/bin/sh
# Builds everything and runs every test: the suite on a warning-free build,
# again under AddressSanitizer + UndefinedBehaviorSanitizer, and again under
# valgrind memcheck; the word-at-a-time VEVENT scanner of targets without
# SSE2 on this machine (-Dsimd=false: the suite, the scanner's tests under
# the sanitizers and valgrind); then cross-built for 32-bit little-endian
# MIPS and run under qemu-user, the instruction counter's self-test included
# (scripts/test-mipsel.sh).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh

step () { printf '\n== %s\n' "$*"; }

step "build (warnings are errors)"
[ -f _build/build.ninja ] || meson setup _build -Dwerror=true >/dev/null
meson configure _build -Dwerror=true
meson compile -C _build
step "tests"
meson test -C _build --print-errorlogs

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

step "API reference (gtk-doc; a public symbol without documentation fails)"
sh scripts/setup.sh gtk-doc-tools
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
