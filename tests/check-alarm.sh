#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The alarm example on a schedule that rings every second: after a pause of
# five seconds it says what it missed, then rings twice and ends, and the
# state file holds the last instant it rang; a second run misses nothing
# but what rang between the two.
# Usage: check-alarm.sh SEV_ALARM
# MESON_EXE_WRAPPER, set by meson on a cross build, runs the program.
set -eu
alarm=$1
# shellcheck disable=SC2086
set -- ${MESON_EXE_WRAPPER:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '[scheduled_event]\nschema=DTSTART:20240101T000000Z\\r\\nRRULE:FREQ=SECONDLY\n' \
  >"$tmp/every-second.sev"
echo "1..2"

before=$(date +%s)
echo $((before - 5)) >"$tmp/state"
"$@" "$alarm" "$tmp/every-second.sev" "$tmp/state" Europe/Berlin 2 >"$tmp/out" 2>&1
after=$(date +%s)
state=$(cat "$tmp/state")
sed 's/^/# /' "$tmp/out"
missed=$(sed -n 's/^missed \([0-9]*\), the last at .*/\1/p' "$tmp/out")
rings=$(grep -c '^ring: ' "$tmp/out" || true)
if [ -n "$missed" ] && [ "$missed" -ge 5 ] && [ "$missed" -le $((after - before + 5)) ] &&
  [ "$rings" = 2 ] && [ "$state" -gt "$before" ] && [ "$state" -le "$after" ]; then
  echo "ok 1 - caught up with what it missed, then rang twice"
else
  echo "not ok 1 - missed '$missed', $rings rings, state $state (run from $before to $after)"
fi

"$@" "$alarm" "$tmp/every-second.sev" "$tmp/state" local 1 >"$tmp/out" 2>&1
sed 's/^/# /' "$tmp/out"
if grep -q '^missed \(nothing\|[0-9]*,\)' "$tmp/out" && [ "$(grep -c '^ring: ' "$tmp/out")" = 1 ]; then
  echo "ok 2 - after a restart it goes on from its state"
else
  echo "not ok 2 - the second run"
fi
