#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The test command's own rules (scripts/test.sh), on a copy of it whose table
# holds small stages of known outcome: a failed stage does not stop the
# others, a passing stage that prints an ERROR line fails, exit status 77 is
# a skip with its reason, a root stage is skipped for others, the summary
# counts them all, and --list and an unknown name behave. TAP output.
# Usage: check-test-command.sh SOURCE_ROOT
#
# Each check is a condition in single quotes, evaluated by check() with the
# variables set at that time.
# shellcheck disable=SC2016,SC2034
set -eu
src=$1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/scripts"
# The copy's stages: the lines of the table replaced, the functions kept.
awk '
  /^stages \(\) \{/ { in_stages = 1 }
  in_stages && /^EOF$/ {
    print "quiet    | -    | passes quietly        | echo \"ok 1 - nothing wrong\""
    print "noisy    | -    | passes with an ERROR  | echo \"ERROR: Unknown TAP output lines\""
    print "failing  | -    | fails                 | false; echo \"not reached\""
    print "skipping | -    | cannot run here       | echo \"skipped: no such thing here\"; exit 77"
    print "last     | -    | runs after a failure  | echo \"the last stage ran\""
    print "rooted   | root | needs root            | echo \"ran as root\""
    in_stages = 0
  }
  in_stages && /\|/ { next }
  { print }
' "$src/scripts/test.sh" >"$tmp/scripts/test.sh"

n=0
failures=0
check () {
  n=$((n + 1))
  if eval "$2"; then
    echo "ok $n - $1"
  else
    echo "not ok $n - $1"
    failures=$((failures + 1))
    sed 's/^/# /' "$tmp/out"
  fi
}
# the summary line of STAGE
line () { grep -E "^$1 +(passed|FAILED|skipped) " "$tmp/out" || true; }

echo "1..10"
status=0
sh "$tmp/scripts/test.sh" >"$tmp/out" 2>&1 || status=$?
check "a run with a failed stage exits 1" '[ $status -eq 1 ]'
check "a quiet passing stage passes" 'line quiet | grep -q " passed "'
check "a passing stage that prints an ERROR line fails, and says why" \
  'line noisy | grep -q " FAILED .*passed, but printed 1 ERROR line"'
check "a failing stage stops at its first failing command" \
  'line failing | grep -q " FAILED .*exit status 1" && ! grep -q "not reached" "$tmp/out"'
check "the stages after a failed one run" 'grep -q "the last stage ran" "$tmp/out"'
check "exit status 77 is a skip, with the stage's last line as reason" \
  'line skipping | grep -q " skipped .*skipped: no such thing here"'
if [ "$(id -u)" -eq 0 ]; then
  check "a root stage runs as root" 'line rooted | grep -q " passed "'
else
  check "a root stage is skipped for others" 'line rooted | grep -q " skipped .*needs root"'
fi
if [ "$(id -u)" -eq 0 ]; then
  closing="stages: 3 passed, 2 failed, 1 skipped"
else
  closing="stages: 2 passed, 2 failed, 2 skipped"
fi
check "the last line counts the stages" '[ "$(tail -n 1 "$tmp/out")" = "$closing" ]'

sh "$tmp/scripts/test.sh" --list >"$tmp/out" 2>&1
check "--list prints one stage a line, its name first" \
  '[ "$(cut -d " " -f 1 "$tmp/out" | tr "\n" " ")" = "quiet noisy failing skipping last rooted " ]'

status=0
sh "$tmp/scripts/test.sh" quiet nosuch >"$tmp/out" 2>&1 || status=$?
check "an unknown stage name is a usage error, and nothing runs" \
  '[ $status -eq 2 ] && ! grep -q "nothing wrong" "$tmp/out"'
[ $failures -eq 0 ]
