#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs sev-tool as a user would, on the sample schedules, and checks its
# output and exit status. TAP output.
# Usage: test-tool.sh SEV_TOOL SAMPLES_DIR [VERSION]
# MESON_EXE_WRAPPER, set by meson test in a cross build, is the command that
# runs a program of the build (the emulator).
set -u

tool=$1
samples=$2
version=${3:-}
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
check "--help lists next" 0 out "next       list the next occurrences"
check "--help lists new" 0 out "new        make a schedule file"
run_tool frobnicate; check "unknown command" 2 err "unknown command 'frobnicate'"
for c in validate show encode decode next new date; do
  run_tool $c --help; check "$c --help" 0 out "sev-tool $c"
done
run_tool validate --no-such-option "$daily"; check "unknown option" 2 err "Unknown option"
run_tool --version; check "--version prints the version of sev" 0 out "sev-tool (sev) $version"

# validate
run_tool validate "$daily" "$weekly"; check "validate good files" 0 out "$weekly: ok"
run_tool validate "$daily" "$bad_text"; check "validate refuses bad text" 1 err "$bad_text: $separate"
run_tool validate "$no_schema"; check "validate refuses a missing schema" 1 err \
  "$no_schema: Could not deserialize scheduled event from file: Key file does not have key"
run_tool validate "$work/none.sev"; check "validate a missing file" 1 err \
  "$work/none.sev: Could not deserialize scheduled event from file: "
run_tool validate; check "validate without FILE" 2 err "no FILE given"
# "--" ends the options: a file named like an option is still a file
cp "$daily" "$work/-daily.sev"
run_tool validate -- "$work/-daily.sev"; check "validate -- FILE" 0 out "$work/-daily.sev: ok"
(tool=$(readlink -f "$tool") && cd "$work" && run_tool validate -- -daily.sev); check "validate -- -NAME" 0 out "-daily.sev: ok"
run_tool_stdin "$weekly" validate -; check "validate standard input" 0 out "-: ok"
printf 'DTSTART:20240101T070000\nRRULE:FREQ=DAILY\n' >"$work/good.ics"
printf 'DTSTART;TZID=Europe/Berlin:20240101T070000\nRRULE:FREQ=DAILY\n' >"$work/tzid.ics"
run_tool validate --vevent "$work/good.ics"; check "validate --vevent" 0 out "good.ics: ok"
run_tool validate --vevent "$work/tzid.ics"; check "validate --vevent refuses" 1 err \
  "tzid.ics: Vevent must contain DTSTART and RRULE property."
run_tool_stdin "$work/good.ics" validate --vevent -; check "validate --vevent stdin" 0 out "-: ok"

# a refused text gets a hint where the cause can be seen: the line, and what
# to change (hint_case NAME VEVENT-TEXT HINT, the text as printf writes it)
hint_case () {
  printf '[scheduled_event]\nschema=%s\n' "$2" >"$work/hint.sev"
  run_tool validate "$work/hint.sev"; check "validate hints: $1" 1 err "$3"
}
hint_case "a TZID on DTSTART" 'DTSTART;TZID=Europe/Berlin:20240101T070000\nRRULE:FREQ=DAILY' \
  "hint: line 1 gives DTSTART a TZID parameter, and only a line with the text 'DTSTART:' counts; sev knows no time zones: write the time as local time without TZID ('DTSTART:20240101T070000')"
hint_case "another parameter on DTSTART" 'DTSTART;VALUE=DATE:20240101\nRRULE:FREQ=DAILY' \
  "hint: line 1 gives DTSTART parameters, and only a line with the text 'DTSTART:' counts"
hint_case "a lowercase property" 'DTSTART:20240101\r\nrrule:FREQ=DAILY\r\n' \
  "hint: line 2 begins with 'rrule', and property names are matched in capitals: write 'RRULE:'"
hint_case "a lone LF among CR LF" 'DTSTART:20240101\nRRULE:FREQ=DAILY\r\n' \
  "hint: the text holds CR LF, so only CR LF ends a line, and line 1 holds a lone line feed"
hint_case "a line too long" "DTSTART:20240101\\nRRULE:FREQ=DAILY\\nDESCRIPTION:$(printf '%070d' 0)" \
  "hint: line 3 is 82 bytes long; fold it"
run_tool validate "$bad_text"; check "validate hints: two properties on a line" 1 err \
  "hint: line 2 ('DTSTART:20240101T070000 RRULE:FREQ=DAILY') holds two properties, or one twice: put each on a line of its own, ended by CR LF (or by LF alone, in a text without CR LF)"
run_tool show "$work/hint.sev"; check "show hints too" 1 err "hint: line 3 is 82 bytes long"
run_tool validate --vevent "$work/tzid.ics"; check "validate --vevent hints" 1 err \
  "hint: line 1 gives DTSTART a TZID parameter"
run_tool validate "$no_schema"; check "no hint without a text" 1 err ""
! grep -q 'hint:' "$work/err"; echo $? >"$work/status"; check "no hint without a text: none" 0 out ""
# validate loads a file under the id its name stands for, as show and encode do
cp "$daily" "$work/bad name.sev"
for c in validate show "encode -o $work/unused.bin"; do
  # shellcheck disable=SC2086
  run_tool $c "$work/bad name.sev"
  check "${c%% *} refuses a file name that is no id" 1 err \
    "bad name.sev: Could not deserialize scheduled event from file: specified id string contains unallowed characters"
done

# show
run_tool show "$weekly"; check "show takes the id from the file name" 0 out "id: weekly-meeting"
check "show prints the nice name" 0 out "name: Team meeting"
check "show prints the text" 0 out "RRULE:FREQ=WEEKLY;BYDAY=MO"
run_tool show --escape "$weekly"; check "show --escape" 0 out 'vevent: BEGIN:VEVENT\r\nUID:'
run_tool show --id alarm.1 "$daily"; check "show --id" 0 out "id: alarm.1"
run_tool show --id "bad id" "$daily"; check "show refuses a bad id" 1 err \
  "Could not deserialize scheduled event from file: specified id string contains unallowed characters"
run_tool show "$daily" "$weekly"; check "show takes one FILE" 2 err "exactly one FILE"
# a NULL field has a line of its own shape; a name that reads "(none)" is a name
printf '[scheduled_event]\nschema=DTSTART:20240101T070000\\nRRULE:FREQ=DAILY\n' >"$work/nameless.sev"
run_tool show "$work/nameless.sev"; check "show a NULL name" 0 out "name is NULL"
printf '[scheduled_event]\nname=(none)\nschema=DTSTART:20240101T070000\\nRRULE:FREQ=DAILY\n' \
  >"$work/none.sev"
run_tool show "$work/none.sev"; check "show a name that reads (none)" 0 out "name: (none)"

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

# --escape: control bytes, C1 controls and bytes that are not UTF-8 become
# escapes; other UTF-8 stays (a record whose name is the ten bytes below)
printf '\001\000\000\000\001\001\000a\001\012\000Caf\303\251\t\001\377\302\233\000' >"$work/bytes.bin"
run_tool decode --escape "$work/bytes.bin"; check "decode --escape keeps UTF-8" 0 out \
  'name: Café\t\001\377\302\233'
check "decode prints a NULL text" 0 out "vevent is NULL"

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
  "huge.bin: not a stream of schedules: its first 4 bytes count 4294967295 records, which need 12884901885 bytes at least, and 3 bytes follow"
# a schedule file is no stream: refused before a count is printed
run_tool decode "$daily"; check "decode refuses a schedule file" 1 err \
  "daily-alarm.sev: not a stream of schedules: its first 4 bytes count 1751348059 records"
check "decode hints at show" 1 err "hint: $daily looks like a schedule file"
[ ! -s "$work/out" ]; echo $? >"$work/status"; check "decode prints no count for a schedule file" 0 out ""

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
run_tool date --add -5 20240101T000000; check "date --add a negative amount moves back" 0 out \
  "basic:         20231231T235955"
run_tool date --subtract -20 20240229T235950; check "date --subtract a negative amount" 0 out \
  "basic:         20240301T000010"
run_tool date --add 4294967295 19700101T000000; check "date --add beyond G_MAXINT" 0 out \
  "basic:         21060207T062815"
run_tool date --add 4294967296 20240101T000000; check "date --add out of range" 2 err ""
run_tool date 20240101T000000Z; check "date hints at the Z form" 1 err \
  "hint: a DATE-TIME here is local time, written without the 'Z': try '20240101T000000'"
check "date keeps the library's message" 1 err "invalid date time format or value: '20240101T000000Z'"
run_tool date 20240305; check "date hints at --date-only" 1 err "hint: an eight-digit DATE needs --date-only"
run_tool date --date-only 20240305T070809; check "date --date-only hints at a DATE-TIME" 1 err \
  "hint: --date-only reads an eight-digit DATE"
run_tool date --subtract lots 20240101T000000; check "date --subtract takes a number" 2 err ""

# new: the VEVENT text with CR LF line ends, through the library's checks
run_tool new --dtstart 20240108T093000 --rrule 'FREQ=WEEKLY;BYDAY=MO' --name 'Stand-up' \
  --line 'SUMMARY:Stand-up' --line 'DURATION:PT15M' "$work/standup.sev"
check "new writes a schedule file" 0 out ""
printf '%s\n' '[scheduled_event]' 'name=Stand-up' \
  'schema=BEGIN:VEVENT\r\nDTSTART:20240108T093000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\nSUMMARY:Stand-up\r\nDURATION:PT15M\r\nEND:VEVENT\r\n' \
  >"$work/standup.expected"
cmp -s "$work/standup.sev" "$work/standup.expected"; echo $? >"$work/status"
check "new writes the lines in order, ended by CR LF" 0 out ""
run_tool show "$work/standup.sev"; check "new takes the id from the file name" 0 out "id: standup"
run_tool new --dtstart 20240101 --rrule FREQ=DAILY - ; check "new - writes standard output" 0 out \
  'schema=BEGIN:VEVENT\r\nDTSTART:20240101\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n'
check "new without --name writes no name" 0 out "[scheduled_event]"
! grep -q '^name=' "$work/out"; echo $? >"$work/status"; check "new - has no name line" 0 out ""
run_tool new --dtstart 20240101 --rrule FREQ=DAILY "$work/bad name.sev.new"
check "new refuses a file name that is no id" 1 err "specified id string contains unallowed characters"
[ ! -e "$work/bad name.sev.new" ]; echo $? >"$work/status"; check "new writes nothing on a refusal" 0 out ""
# a long line is folded (RFC 5545 3.1): 75 bytes, then a space and 74 at
# most, never inside a UTF-8 character; the library's check takes it
run_tool new --dtstart 20240101 --rrule FREQ=DAILY \
  --line "DESCRIPTION:$(printf '%064d' 0)" "$work/long.sev"
check "new folds a line of 76 bytes" 0 out ""
grep -qF "schema=BEGIN:VEVENT\\r\\nDTSTART:20240101\\r\\nRRULE:FREQ=DAILY\\r\\nDESCRIPTION:$(printf '%063d' 0)\\r\\n 0\\r\\nEND:VEVENT\\r\\n" \
  "$work/long.sev"; echo $? >"$work/status"; check "new folds after 75 bytes" 0 out ""
summary="SUMMARY:$(printf 'Caf\303\251 %.0s' $(seq 30))"
run_tool new --dtstart 20240101 --rrule FREQ=DAILY --line "$summary" "$work/utf8.sev"
check "new folds a long SUMMARY" 0 out ""
run_tool validate "$work/utf8.sev"; check "the folded file passes the check" 0 out "utf8.sev: ok"
run_tool show "$work/utf8.sev"
# every physical line under 76 bytes, every one valid UTF-8, and unfolded
# (a line break and one space taken away) the line given
tr -d '\r' <"$work/out" | awk 'length($0) > 75 { bad = 1 } END { exit bad }' &&
  iconv -f UTF-8 -t UTF-8 "$work/out" >/dev/null &&
  [ "$(tr -d '\r' <"$work/out" | sed -n '/^SUMMARY:/,/^END:/p' | sed '$d' |
    sed 's/^ //' | tr -d '\n')" = "$summary" ]
echo $? >"$work/status"; check "new folds at 75 bytes, not inside a character, and unfolds as given" 0 out ""
run_tool new --dtstart 20240101 --rrule FREQ=DAILY --line 'UID:1 DTEND:20240102' "$work/two.sev"
check "new refuses two properties on a line" 1 err "must be on separate lines separated by CRLF."
run_tool new --dtstart 20240101 "$work/x.sev"; check "new needs --rrule" 2 err "--dtstart and --rrule are needed"
run_tool new --dtstart 2024-01-01 --rrule FREQ=DAILY "$work/x.sev"; check "new refuses a bad --dtstart" 2 err \
  "--dtstart '2024-01-01' is none of a DATE (YYYYMMDD)"
run_tool new --dtstart 20240230 --rrule FREQ=DAILY "$work/x.sev"; check "new refuses a date that is none" 2 err \
  "--dtstart '20240230' is not a real date: 2024-02 has no day 30"
# DTSTART and RRULE come from their options, once, in any case
for line in 'DTSTART;TZID=Europe/Berlin:20240101T090000' 'dtstart:20240102' 'RRULE:FREQ=WEEKLY' \
  'Rrule;X-A=1:FREQ=DAILY'; do
  run_tool new --dtstart 20240101 --rrule FREQ=DAILY --line "$line" "$work/x.sev"
  check "new refuses --line '$line'" 2 err "--line '$line' is a"
done
[ ! -e "$work/x.sev" ]; echo $? >"$work/status"; check "new writes nothing on those" 0 out ""
# the recurrence is read as next reads it: a text that passes the check but
# is no recurrence makes no file
for rule in 'FREQ=DAYLY' 'FREQ=DAILY;COUNT=2;UNTIL=20240105' 'FREQ=WEEKLY;BYMONTHDAY=1'; do
  run_tool new --dtstart 20240101 --rrule "$rule" "$work/x.sev"
  check "new refuses the RRULE $rule" 1 err "x.sev: "
done
run_tool new --dtstart 20240101 --rrule FREQ=DAILY --line 'EXDATE:20240102T000000' "$work/x.sev"
check "new refuses an EXDATE in another form than DTSTART" 1 err "x.sev: "
[ ! -e "$work/x.sev" ]; echo $? >"$work/status"; check "new writes nothing then" 0 out ""
run_tool new --dtstart 20240101 --rrule "$(printf 'FREQ=DAILY\r\nEXDATE:20240102')" "$work/x.sev"
check "new refuses a line break in --rrule" 2 err "--rrule holds a line break"
run_tool new --dtstart 20240101 --rrule FREQ=DAILY --line 'NOCOLON' "$work/x.sev"
check "new refuses a --line without a colon" 2 err "is not PROPERTY:VALUE"
run_tool new --dtstart 20240101 --rrule FREQ=DAILY "$work/a.sev" "$work/b.sev"
check "new takes one FILE" 2 err "exactly one FILE"

# next
# next_case NAME AFTER EXPECTED NEW-OPTION...: the schedule that new makes
# from the options lists, at or after AFTER, the occurrences EXPECTED (their
# basic forms, blank-separated), and no others. Hand-checked on a calendar.
next_case () {
  label=$1 after=$2 expected=$3
  shift 3
  run_tool new "$@" "$work/case.sev"
  n=$(($(echo "$expected" | wc -w) + 1))
  [ "$(cat "$work/status")" = 0 ] && run_tool next --count $n --after "$after" "$work/case.sev"
  count=$((count + 1))
  got=$(cut -d' ' -f1 "$work/out" | tr '\n' ' ')
  if [ "$(cat "$work/status")" != 0 ] || [ "$got" != "$expected " ]; then
    echo "not ok $count - next: $label: got '$got', expected '$expected '"
    sed 's/^/# /' "$work/err"
    failed=$((failed + 1))
  else
    echo "ok $count - next: $label"
  fi
}
next_case "daily" 20240130T080000 "20240131T070000 20240201T070000 20240202T070000" \
  --dtstart 20240101T070000 --rrule 'FREQ=DAILY;UNTIL=20240202T070000'
next_case "weekly by day" 20240101T000000 \
  "20240102T090000 20240104T090000 20240109T090000 20240111T090000" \
  --dtstart 20240102T090000 --rrule 'FREQ=WEEKLY;BYDAY=TU,TH;COUNT=4'
next_case "every second week" 20240201T000000 \
  "20240202T180000 20240216T180000 20240301T180000 20240315T180000" \
  --dtstart 20240105T180000 --rrule 'FREQ=WEEKLY;INTERVAL=2;UNTIL=20240315T180000'
next_case "monthly on the last day" 20240101T000000 \
  "20240131T120000 20240229T120000 20240331T120000 20240430T120000" \
  --dtstart 20240131T120000 --rrule 'FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=4'
next_case "on the second Monday" 20240101T000000 \
  "20240108T093000 20240212T093000 20240311T093000 20240408T093000" \
  --dtstart 20240108T093000 --rrule 'FREQ=MONTHLY;BYDAY=2MO;COUNT=4'
next_case "yearly on 29 February" 20240301 "20280229 20320229 20360229" \
  --dtstart 20240229 --rrule 'FREQ=YEARLY;UNTIL=20360301'
next_case "COUNT counts from DTSTART" 20240102T120000 "20240103T070000" \
  --dtstart 20240101T070000 --rrule 'FREQ=DAILY;COUNT=3'
next_case "UNTIL is inclusive" 20240101T000000 \
  "20240101T070000 20240108T070000 20240115T070000 20240122T070000" \
  --dtstart 20240101T070000 --rrule 'FREQ=WEEKLY;UNTIL=20240122T070000'
next_case "BYSETPOS: the last weekday of the month" 20240101T000000 \
  "20240131T170000 20240229T170000 20240329T170000 20240430T170000" \
  --dtstart 20240131T170000 --rrule 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4'
next_case "EXDATE takes instances away" 20240101T000000 \
  "20240101T070000 20240103T070000 20240105T070000 20240106T070000" \
  --dtstart 20240101T070000 --rrule 'FREQ=DAILY;COUNT=6' \
  --line 'EXDATE:20240102T070000,20240104T070000'
next_case "RDATE adds instances" 20240101T000000 \
  "20240101T070000 20240102T070000 20240110T070000 20240111T120000" \
  --dtstart 20240101T070000 --rrule 'FREQ=DAILY;COUNT=2' \
  --line 'RDATE:20240110T070000' --line 'RDATE;VALUE=PERIOD:20240111T120000/PT1H'
next_case "a DATE start" 20240101 "20240106 20240107 20240113 20240114" \
  --dtstart 20240106 --rrule 'FREQ=WEEKLY;BYDAY=SA,SU;COUNT=4'
next_case "a UTC start" 20240302T000000Z "20240302T230000Z 20240303T230000Z" \
  --dtstart 20240301T230000Z --rrule 'FREQ=DAILY;UNTIL=20240303T230000Z'
# RFC 5545: DTSTART is the first instance even where the rule does not
# match it
next_case "DTSTART is always an instance" 20240101T000000 \
  "20240101T090000 20240115T090000 20240215T090000" \
  --dtstart 20240101T090000 --rrule 'FREQ=MONTHLY;BYMONTHDAY=15;UNTIL=20240301T000000'
next_case "EXRULE takes a rule's instances away" 20240101T000000 \
  "20240101T070000 20240103T070000 20240105T070000" \
  --dtstart 20240101T070000 --rrule 'FREQ=DAILY;COUNT=6' --line 'EXRULE:FREQ=WEEKLY;BYDAY=TU,TH,SA'
# and it counts towards COUNT
next_case "DTSTART counts towards COUNT" 20240101T000000 \
  "20240101T090000 20240115T090000 20240215T090000" \
  --dtstart 20240101T090000 --rrule 'FREQ=MONTHLY;BYMONTHDAY=15;COUNT=3'
# the calendar, not time_t: right past 2038 on every system, 2100 is no
# leap year, and nothing comes after 9999
next_case "yearly on 29 February past 2038" 20370101 "20400229 20440229 20480229" \
  --dtstart 20360229 --rrule 'FREQ=YEARLY;UNTIL=20480301'
next_case "no 29 February in 2100" 20960301 "21040229" \
  --dtstart 20960229 --rrule 'FREQ=YEARLY;UNTIL=21050101'
next_case "the last days of 9999" 99991230 "99991230 99991231" \
  --dtstart 99991201 --rrule 'FREQ=DAILY'

run_tool new --dtstart 20240108T093000Z --rrule 'FREQ=WEEKLY' "$work/utc.sev"
run_tool next --count 1 --after 20240101T000000Z "$work/utc.sev"
check "next prints the readable form" 0 out "20240108T093000Z  2024-01-08 09:30:00 UTC"
run_tool next --count 2 --after 20240101 "$samples/daily-alarm.sev"
check "next on a sample" 0 out "20240101T070000  2024-01-01 07:00:00"
# --zone: the instant last on the line; the skipped hour read with the
# offset before it and a time there once, in the order of instants
# (America/New_York, 2027-03-14: 02:00 EST becomes 03:00 EDT)
run_tool new --dtstart 20270314T013000 --rrule 'FREQ=MINUTELY;INTERVAL=30' \
  --line 'RDATE:20270314T031500' "$work/spring.sev"
run_tool next --count 5 --after 20270314T010000 --zone America/New_York "$work/spring.sev"
count=$((count + 1))
expected="20270314T013000  2027-03-14 01:30:00  2027-03-14T06:30:00Z
20270314T020000  2027-03-14 02:00:00  2027-03-14T07:00:00Z
20270314T031500  2027-03-14 03:15:00  2027-03-14T07:15:00Z
20270314T023000  2027-03-14 02:30:00  2027-03-14T07:30:00Z
20270314T040000  2027-03-14 04:00:00  2027-03-14T08:00:00Z"
if [ "$(cat "$work/status")" = 0 ] && [ "$(cat "$work/out")" = "$expected" ]; then
  echo "ok $count - next --zone: the skipped hour, in the order of instants"
else
  echo "not ok $count - next --zone: the skipped hour, in the order of instants"
  sed 's/^/# /' "$work/out" "$work/err"
  failed=$((failed + 1))
fi
# --after takes the instant form, with and without --zone; a UTC schedule
# is not read in the zone
run_tool next --count 1 --after 2027-03-14T07:20:00Z --zone America/New_York "$work/spring.sev"
check "next --zone --after takes an instant" 0 out \
  "20270314T023000  2027-03-14 02:30:00  2027-03-14T07:30:00Z"
TZ=UTC run_tool next --count 1 --after 2027-03-14T07:20:00Z "$work/spring.sev"
check "next --after takes an instant without --zone" 0 out "20270314T073000  2027-03-14 07:30:00"
run_tool next --count 1 --after 20240101T000000Z --zone Asia/Kolkata "$work/utc.sev"
check "next --zone leaves a UTC schedule in UTC" 0 out \
  "20240108T093000Z  2024-01-08 09:30:00 UTC  2024-01-08T09:30:00Z"
run_tool next --count 1 --after 20270314T010000 "$work/spring.sev"
check "next without --zone prints no instant" 0 out "20270314T013000  2027-03-14 01:30:00"
# past 2038 and in 2100, the repeated hour as its first instant
run_tool new --dtstart 20401104T013000 --rrule 'FREQ=YEARLY;BYMONTH=11;BYDAY=1SU' "$work/fall.sev"
run_tool next --count 1 --after 21000101 --zone America/New_York "$work/fall.sev"
check "next --zone in 2100" 0 out "21001107T013000  2100-11-07 01:30:00  2100-11-07T05:30:00Z"
run_tool next --zone Mars/Olympus_Mons "$work/spring.sev"
check "next --zone refuses an unknown zone" 2 err "--zone 'Mars/Olympus_Mons' is no time zone"
run_tool next --after 2027-03-14T07:20:00 "$work/spring.sev"
check "next --after refuses an instant without Z" 2 err "is none of"
# a local moment is read in the local zone for a UTC start (Tokyo: UTC+9)
TZ=Asia/Tokyo run_tool next --count 1 --after 20240108T183000 "$work/utc.sev"
check "next converts a local --after at the instant" 0 out "20240108T093000Z"
TZ=Asia/Tokyo run_tool next --count 1 --after 20240108T183001 "$work/utc.sev"
check "next converts a local --after past the instant" 0 out "20240115T093000Z"
run_tool new --dtstart 20000101T070000 --rrule 'FREQ=DAILY;UNTIL=20000105T070000' "$work/over.sev"
run_tool next "$work/over.sev"; check "next when nothing occurs any more" 0 err "no occurrence at or after now"
[ ! -s "$work/out" ]; echo $? >"$work/status"; check "next prints nothing then" 0 out ""
run_tool next --count 1 --after 26000101 "$daily"
check "next goes on in 2600" 0 out "26000101T070000  2600-01-01 07:00:00"
run_tool new --dtstart 20240101T070000 --rrule 'FREQ=SECONDLY' "$work/secondly.sev"
run_tool next --count 1 --after 20300101T000000 "$work/secondly.sev"
check "next moves a SECONDLY rule to --after" 0 out "20300101T000000  2030-01-01 00:00:00"
run_tool next --count 1 --after 20240101T070000 "$work/secondly.sev"
check "next lists DTSTART of a SECONDLY rule" 0 out "20240101T070000  "
# a rule that never matches ends at once
run_tool new --dtstart 20240101T000000 --rrule 'FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30' "$work/never.sev"
run_tool next --after 20240102T000000 "$work/never.sev"
check "next ends a rule that never matches" 0 err "never.sev: no occurrence at or after 20240102T000000"
# where the engine gives up, what came before is listed, then its message
# (which line it names and its bound on the steps are the engine's)
run_tool new --dtstart 20240131T235958 --rrule 'FREQ=SECONDLY;COUNT=100000000' \
  --line 'EXRULE:FREQ=SECONDLY;BYMONTH=2,3,4,5,6,7,8,9,10,11,12' "$work/dense.sev"
run_tool next --count 5 --after 20240101T000000 "$work/dense.sev"
check "next says why it gave up" 1 err "dense.sev: "
grep -qE 'dense\.sev: line [34]: (RRULE needs more than [0-9]+ steps|EXRULE removed every one of the next [0-9]+ instances)' "$work/err"
echo $? >"$work/status"; check "next gives the engine's message on the steps" 0 out ""
[ "$(cut -d' ' -f1 "$work/out" | tr '\n' ' ')" = "20240131T235958 20240131T235959 " ]
echo $? >"$work/status"; check "next lists what it found before the engine gave up" 0 out ""

# refusals (the files the engine refuses are written whole, since new
# refuses to make them)
run_tool next --after 20240101 "$bad_text"; check "next refuses a bad file" 1 err "$bad_text: $separate"
printf '[scheduled_event]\nschema=BEGIN:VEVENT\\r\\nDTSTART:20240101\\r\\nRRULE:FREQ=FORTNIGHTLY\\r\\nEND:VEVENT\\r\\n\n' \
  >"$work/badrule.sev"
run_tool next "$work/badrule.sev"; check "next refuses an RRULE part, naming line and part" 1 err \
  "badrule.sev: line 3: RRULE part 'FREQ=FORTNIGHTLY'"
printf '[scheduled_event]\nschema=DTSTART:2024-01-01\\r\\nRRULE:FREQ=DAILY\n' >"$work/baddt.sev"
run_tool next "$work/baddt.sev"; check "next refuses a DTSTART in no usable form" 1 err \
  "baddt.sev: line 1: DTSTART value '2024-01-01' is no DATE (YYYYMMDD)"
printf '[scheduled_event]\nschema=DTSTART;TZID=Europe/Berlin:20240101T090000\\r\\nX-NOTE:DTSTART:\\r\\nRRULE:FREQ=DAILY\n' \
  >"$work/tzid.sev"
run_tool next "$work/tzid.sev"; check "next refuses a DTSTART with TZID" 1 err \
  "tzid.sev: line 1: DTSTART has TZID=Europe/Berlin"
printf '[scheduled_event]\nschema=BEGIN:VEVENT\\r\\nDTSTART:20240101\\r\\nRRULE:FREQ=DAILY\\r\\nEXDATE:20240102T000000\\r\\nEND:VEVENT\\r\\n\n' \
  >"$work/mixed.sev"
run_tool next "$work/mixed.sev"; check "next refuses an EXDATE in another form" 1 err \
  "mixed.sev: line 4: EXDATE value '20240102T000000' is a floating DATE-TIME, but DTSTART is a DATE"
run_tool next "$daily" "$weekly"; check "next takes one FILE" 2 err "exactly one FILE"
run_tool next --count 0 "$daily"; check "next --count 0" 2 err "--count takes 1 to 100000, not '0'"
run_tool next --count 4294967296 "$daily"; check "next --count beyond 32 bits" 2 err \
  "--count takes 1 to 100000, not '4294967296'"
run_tool next --after 20240230 "$daily"; check "next refuses an --after that is no date" 2 err \
  "--after '20240230' is not a real date: 2024-02 has no day 30"
run_tool next --after 20240101T240000 "$daily"; check "next refuses an --after that is no time" 2 err \
  "--after '20240101T240000' is not a real time of day"
run_tool next --after 20240101T0700 "$daily"; check "next refuses a bad --after" 2 err \
  "--after '20240101T0700' is none of"

echo "1..$count"
[ "$failed" -eq 0 ]
