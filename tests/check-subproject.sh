#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the consumer project in tests/subproject/ with this tree as its
# subproject subprojects/sev, in a temporary directory, and runs its test.
# With no options given, sev builds only its library there: no test,
# benchmark, fuzz target, example or tool, and it looks up none of the
# dependencies that only those need.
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

# What sev builds: its targets as meson lists them, by name. The shared
# library and what is linked whole into it (the static parts built with
# options of their own) are all there may be.
meson introspect --targets "$tmp/build" | python3 -c '
import json, sys
for target in json.load(sys.stdin):
    if target["subproject"] == "sev":
        print(target["type"], target["name"])
' > "$tmp/targets"
echo "targets of sev: $(tr '\n' ',' < "$tmp/targets" | sed 's/,$//; s/,/, /g')"
grep -qx 'shared library sev' "$tmp/targets" ||
  { echo "sev did not build its library as a subproject"; exit 1; }
if grep -vx -e 'shared library sev' -e 'static library sev-.*' "$tmp/targets"; then
  echo "sev built more than its library as a subproject"
  exit 1
fi
if grep -iE 'dependency (libical|gio-2\.0|benchmark) found' "$tmp/setup.log"; then
  echo "sev looked up a dependency that only its programs need"
  exit 1
fi

meson compile -C "$tmp/build" > "$tmp/compile.log" 2>&1 || { cat "$tmp/compile.log"; exit 1; }
meson test -C "$tmp/build" --no-rebuild --print-errorlogs -v > "$tmp/test.log" 2>&1 ||
  { cat "$tmp/test.log"; exit 1; }
grep 'subproject consumer:' "$tmp/test.log"
