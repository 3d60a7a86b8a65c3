#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs sev-tool as a user would, on the sample schedules, and checks its
# output and exit status. TAP output.
# Usage: test-tool.sh SEV_TOOL SAMPLES_DIR
# MESON_EXE_WRAPPER, set by meson test in a cross build, is the command that
# runs a program of the build (the emulator).
set -u

tool=$1
samples=$2
wrapper=${MESON_EXE_WRAPPER:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count=0
failed=0

run_tool () {
  # shellcheck disable=SC2086
  $wrapper "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
  echo $? >"$work/status"
}

run_tool_stdin () {
  input=$1
  shift
  # shellcheck disable=SC2086
  $wrapper "$tool" "$@" >"$work/out" 2>"$work/err" <"$input"
  echo $? >"$work/status"
}

# check NAME STATUS STREAM TEXT: after a run, the exit status is STATUS and
# STREAM (out or err) holds the fixed string TEXT ('' checks nothing).
check () {
  count=$((count + 1))
  status=$(cat "$work/status")
  if [ "$status" != "$2" ]; then
    echo "not ok $count - $1: exit status $status, expected $2"
    sed 's/^/# /' "$work/out" "$work/err"
    failed=$((failed + 1))
  elif [ -n "$4" ] && ! grep -qF -- "$4" "$work/$3"; then
    echo "not ok $count - $1: std$3 lacks '$4'"
    sed 's/^/# /' "$work/out" "$work/err"
    failed=$((failed + 1))
  else
    echo "ok $count - $1"
  fi
}

daily=$samples/daily-alarm.sev
weekly=$samples/weekly-meeting.sev
bad_text=$samples/bad-text.sev
no_schema=$samples/no-schema.sev
separate='Could not deserialize scheduled event from file: Event properties (i.e DTSTART, DTEND) must be on separate lines separated by CRLF.'

# usage and help
run_tool; check "no command is a usage error" 2 err "Usage:"
run_tool --help; check "--help lists the commands" 0 out "validate"
run_tool frobnicate; check "unknown command" 2 err "unknown command 'frobnicate'"
for c in validate show encode decode date; do
  run_tool $c --help; check "$c --help" 0 out "sev-tool $c"
done
run_tool validate --no-such-option "$daily"; check "unknown option" 2 err "Unknown option"

# validate
run_tool validate "$daily" "$weekly"; check "validate good files" 0 out "$weekly: ok"
run_tool validate "$daily" "$bad_text"; check "validate refuses bad text" 1 err "$bad_text: $separate"
run_tool validate "$no_schema"; check "validate refuses a missing schema" 1 err \
  "$no_schema: Could not deserialize scheduled event from file: Key file does not have key"
run_tool validate "$work/none.sev"; check "validate a missing file" 1 err \
  "$work/none.sev: Could not deserialize scheduled event from file: "
run_tool validate; check "validate without FILE" 2 err "no FILE given"
run_tool_stdin "$weekly" validate -; check "validate standard input" 0 out "-: ok"
printf 'DTSTART:20240101T070000\nRRULE:FREQ=DAILY\n' >"$work/good.ics"
printf 'DTSTART;TZID=Europe/Berlin:20240101T070000\nRRULE:FREQ=DAILY\n' >"$work/tzid.ics"
run_tool validate --vevent "$work/good.ics"; check "validate --vevent" 0 out "good.ics: ok"
run_tool validate --vevent "$work/tzid.ics"; check "validate --vevent refuses" 1 err \
  "tzid.ics: Vevent must contain DTSTART and RRULE property."
run_tool_stdin "$work/good.ics" validate --vevent -; check "validate --vevent stdin" 0 out "-: ok"

# show
run_tool show "$weekly"; check "show takes the id from the file name" 0 out "id: weekly-meeting"
check "show prints the nice name" 0 out "name: Team meeting"
check "show prints the text" 0 out "RRULE:FREQ=WEEKLY;BYDAY=MO"
run_tool show --escape "$weekly"; check "show --escape" 0 out 'vevent: BEGIN:VEVENT\r\nUID:'
run_tool show --id alarm.1 "$daily"; check "show --id" 0 out "id: alarm.1"
run_tool show --id "bad id" "$daily"; check "show refuses a bad id" 1 err \
  "Could not deserialize scheduled event from file: specified id string contains unallowed characters"
run_tool show "$daily" "$weekly"; check "show takes one FILE" 2 err "exactly one FILE"

# encode and decode
run_tool encode -o "$work/list.bin" "$daily" "$weekly"; check "encode two files" 0 out ""
run_tool decode "$work/list.bin"; check "decode counts the records" 0 out "2 schedules"
check "decode prints the first id" 0 out "id: daily-alarm"
check "decode prints the second name" 0 out "name: Team meeting"
run_tool_stdin "$work/list.bin" decode --escape; check "decode stdin --escape" 0 out \
  'vevent: BEGIN:VEVENT\r\nUID:team-meeting@example.com'
run_tool encode -o "$work/bad.bin" "$daily" "$bad_text"; check "encode refuses a bad file" 1 err \
  "$bad_text: $separate"
[ ! -e "$work/bad.bin" ]; echo $? >"$work/status"; check "encode writes nothing on a refusal" 0 out ""
run_tool encode --id x "$daily" "$weekly"; check "encode --id needs one FILE" 2 err "--id"
run_tool encode --id one -o "$work/one.bin" "$daily"; check "encode --id" 0 out ""
run_tool decode "$work/one.bin"; check "decode the --id record" 0 out "id: one"

# binary output is not written to a terminal (script(1) gives the tool one)
if command -v script >/dev/null 2>&1; then
  script -qec "$wrapper '$tool' encode '$daily'" /dev/null >"$work/out" 2>&1 </dev/null
  echo $? >"$work/status"
  check "encode refuses to write to a terminal" 2 out "refusing to write binary to a terminal"
fi

# a stream cut short, with bytes left over, and an empty one
head -c 20 "$work/list.bin" >"$work/short.bin"
run_tool decode "$work/short.bin"; check "decode a stream cut short" 1 err \
  "the stream ends early at byte offset 4, in record 1 of 2"
cat "$work/one.bin" >"$work/long.bin"; printf 'xyz' >>"$work/long.bin"
run_tool decode "$work/long.bin"; check "decode bytes left over" 1 err "3 bytes left over after the last record"
printf '\001\000' >"$work/tiny.bin"
run_tool decode "$work/tiny.bin"; check "decode a stream without a count" 1 err \
  "the stream ends early at byte offset 0: the record count needs 4 bytes, 2 remain"
printf '\377\377\377\377\000\000\000' >"$work/huge.bin"
run_tool decode "$work/huge.bin"; check "decode a hostile count" 1 err \
  "the stream ends early at byte offset 7, in record 2 of 4294967295"

# date
run_tool date 20240305T070809; check "date basic form" 0 out "basic:         20240305T070809"
check "date readable form" 0 out "readable:      2024-03-05 07:08:09"
TZ=UTC run_tool date 20240101T000000; check "date epoch read as UTC" 0 out "epoch (UTC):   1704067200"
run_tool date --add 7200 20240131T230000; check "date --add carries the day" 0 out "20240201T010000"
run_tool date --subtract 20 20240301T000010; check "date --subtract borrows a day" 0 out "20240229T235950"
run_tool date --date-only 20240305; check "date --date-only" 0 out "20240305T000000"
run_tool date 20230229T120000; check "date refuses" 1 err "invalid date time format or value: '20230229T120000'"
run_tool date --date-only 00000101; check "date --date-only refuses" 1 err \
  "invalid date format or value: '00000101'"
run_tool date --add 1 --subtract 1 20240101T000000; check "date --add with --subtract" 2 err "exclude"
run_tool date --add -5 20240101T000000; check "date --add takes no sign" 2 err ""
run_tool date --subtract lots 20240101T000000; check "date --subtract takes a number" 2 err ""

echo "1..$count"
[ "$failed" -eq 0 ]
