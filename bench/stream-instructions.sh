#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Counts the instructions unmarshall_glist takes per record for N = 1000,
# 10000 and 100000 with callgrind, which counts the same on every run:
# a flat count per record means reading is linear.
# Usage: bench/stream-instructions.sh [BUILD_DIR]
set -eu
build=${1:-_build}
program=$build/bench/stream-read-once
[ -x "$program" ] || { echo "build $program first (meson compile -C $build)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "N        instructions in unmarshall_glist   per record"
for n in 1000 10000 100000; do
  valgrind --tool=callgrind --toggle-collect=unmarshall_glist \
    --callgrind-out-file="$out/cg.$n" "$program" "$n" >/dev/null 2>"$out/log.$n"
  total=$(sed -n 's/^summary: //p' "$out/cg.$n")
  awk -v n="$n" -v t="$total" 'BEGIN { printf "%-8d %33d %12.1f\n", n, t, t / n }'
done
