#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The figures that include/sev/sev-recurrence.h quotes about the recurrence
# engine are those that measure them: the slowest call, in milliseconds,
# that bench-recurrence-worst found (its last line, kept in the worst-case
# section of bench/README.md), and the memory an iterator holds for a byte
# of its text, which tests/test-recurrence-alloc.c holds it to. TAP output.
# Usage: bench/check-worst-figure.sh SOURCE_ROOT
set -eu
src=$1
header=$src/include/sev/sev-recurrence.h
readme=$src/bench/README.md
test=$src/tests/test-recurrence-alloc.c

# The header's text as one line, without the comment's leading stars.
flat=$(sed 's/^ *\* \{0,1\}//' "$header" | tr '\n' ' ' | tr -s ' ')

quoted=$(echo "$flat" | sed -n 's/.*the slowest call known takes about \([0-9][0-9.]*\) milliseconds.*/\1/p')
measured=$(sed -n 's/^slowest call: \([0-9][0-9.]*\) ms.*/\1/p' "$readme" | head -n 1)
factor=$(echo "$flat" | sed -n 's/.*holds at most \([0-9][0-9]*\) times the bytes of its text.*/\1/p')
tested=$(sed -n 's/^#define SEV_TEST_MEMORY_FACTOR \([0-9][0-9]*\).*/\1/p' "$test")

echo "1..2"
if [ -n "$quoted" ] && [ "$quoted" = "$measured" ]; then
  echo "ok 1 - the header quotes the slowest call of bench/README.md: $quoted ms"
else
  echo "not ok 1 - the header says '${quoted:-nothing}' ms, bench/README.md's 'slowest call:' line '${measured:-nothing}'"
fi
if [ -n "$factor" ] && [ "$factor" = "$tested" ]; then
  echo "ok 2 - the header's memory bound is the tested one: $factor times the text"
else
  echo "not ok 2 - the header says '${factor:-nothing}' times the text, the test holds '${tested:-nothing}'"
fi
