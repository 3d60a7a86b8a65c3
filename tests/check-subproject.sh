#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the consumer project in tests/subproject/ with this tree as its
# subproject subprojects/sev, in a temporary directory, and runs its test.
# Usage: check-subproject.sh SOURCE_ROOT
set -eu
src=$(cd "$1" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$src"/tests/subproject/meson.build "$src"/tests/subproject/consumer.c "$tmp/"
mkdir "$tmp/subprojects"
ln -s "$src" "$tmp/subprojects/sev"

if ! meson setup "$tmp/build" "$tmp" > "$tmp/setup.log" 2>&1; then
  cat "$tmp/setup.log"
  exit 1
fi
grep 'Dependency sev found' "$tmp/setup.log"
meson compile -C "$tmp/build" > "$tmp/compile.log" 2>&1 || { cat "$tmp/compile.log"; exit 1; }
meson test -C "$tmp/build" --no-rebuild --print-errorlogs -v > "$tmp/test.log" 2>&1 ||
  { cat "$tmp/test.log"; exit 1; }
grep 'subproject consumer:' "$tmp/test.log"
