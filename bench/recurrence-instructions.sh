#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Counts the instructions one step to the next occurrence takes on this
# machine, with callgrind, which counts the same on every run whatever else
# the machine is doing: for each rule of bench-rules.h, the library's
# schedule_iter_next, libical's icalrecur_iterator_next (when the build has
# libical) and the rule's floor, each over the first 100 occurrences.
# Usage: bench/recurrence-instructions.sh [BUILD_DIR]
set -eu
build=${1:-_build}
program=$build/bench/recurrence-walk
[ -x "$program" ] || { echo "build $program first (meson compile -C $build)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# instructions per occurrence of ENGINE on RULE, counted in FUNCTION
per_step () {
  if ! walked=$(valgrind --tool=callgrind --toggle-collect="$3" \
      --callgrind-out-file="$out/cg" "$program" "$1" "$2" 2>"$out/log"); then
    echo nan
    return
  fi
  total=$(sed -n 's/^summary: //p' "$out/cg")
  awk -v w="$walked" -v t="${total:-0}" 'BEGIN { printf "%.1f", (w > 0 ? t / w : 0) }'
}

printf '%-22s %10s %10s %10s %10s %10s\n' "per occurrence" sev floor libical "x floor" "libical/"
for rule in daily weekly-by-day monthly-last-friday last-workday yearly-29-february hourly-byhour; do
  sev=$(per_step sev $rule schedule_iter_next)
  floor=$(per_step floor $rule floor_step)
  ical=$(per_step libical $rule icalrecur_iterator_next)
  awk -v r="$rule" -v s="$sev" -v f="$floor" -v i="$ical" 'BEGIN {
    printf "%-22s %10s %10s %10s %9.2fx %9.1fx\n", r, s, f, i, s / f, i / s }'
done
