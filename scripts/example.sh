#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the library and shows it at work: the example programs, then
# sev-tool on the sample schedules in examples/schedules.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
[ -f _build/build.ninja ] || meson setup _build --fatal-meson-warnings >/dev/null
meson compile -C _build >/dev/null
echo "== built $(readlink -f _build/src/libsev.so)"
echo
echo "== _build/examples/sev-example: create a schedule, and two refusals"
_build/examples/sev-example
echo
echo "== _build/examples/sev-road: the road of one schedule"
_build/examples/sev-road
tool=_build/tools/sev-tool
samples=examples/schedules
echo
echo "== sev-tool validate $samples/*.sev (two samples are refused on purpose)"
"$tool" validate "$samples"/*.sev 2>&1 || true
echo
echo "== sev-tool show $samples/weekly-meeting.sev --escape"
"$tool" show "$samples/weekly-meeting.sev" --escape
echo
echo "== sev-tool encode $samples/daily-alarm.sev $samples/weekly-meeting.sev | sev-tool decode"
"$tool" encode "$samples/daily-alarm.sev" "$samples/weekly-meeting.sev" | "$tool" decode --escape
echo
echo "== sev-tool date 20240229T233000 --add 3600"
"$tool" date 20240229T233000 --add 3600
echo
echo "== sev-tool next $samples/weekly-meeting.sev --count 3 --after 20240110T000000"
"$tool" next "$samples/weekly-meeting.sev" --count 3 --after 20240110T000000 2>&1 || true
