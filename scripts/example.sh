#!/bin/sh
# Builds the library and runs the example program.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
[ -f _build/build.ninja ] || meson setup _build --fatal-meson-warnings >/dev/null
meson compile -C _build >/dev/null
echo "== built $(ls _build/src/libsev.so.*.*.*)"
echo "== _build/examples/sev-example"
_build/examples/sev-example
