#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks that every tracked source file starts with the licence's SPDX line,
# in its language's comment form: on the first line, or on the second after
# a "#!" line. Data (schedules, seeds, dictionaries) and prose are not
# sources. Needs a git checkout; elsewhere it skips (exit 77).
# Usage: scripts/check-spdx.sh [SOURCE_ROOT]
set -eu
cd "${1:-$(dirname "$0")/..}"
id='SPDX-License-Identifier: LGPL-2.1-or-later'

if ! files=$(git ls-files 2>/dev/null) || [ -z "$files" ]; then
  echo "check-spdx: not a git checkout, no list of tracked files; skipped"
  exit 77
fi

status=0
count=0
for f in $files; do
  case $f in
    *.c|*.cc|*.inc|*.h|*.h.in|*.def|*.map) want="/* $id */" ;;
    *.sh|*.py|*.bash|meson.build|*/meson.build|meson_options.txt|cross/*.txt|.ci/run|debian/rules)
      want="# $id" ;;
    *.[1-8]) want=".\\\" $id" ;;
    *) continue ;;
  esac
  count=$((count + 1))
  line=$(head -n 1 "$f")
  case $line in
    '#!'*) line=$(sed -n 2p "$f") ;;
  esac
  if [ "$line" != "$want" ]; then
    echo "$f: does not start with: $want"
    status=1
  fi
done
[ $status -eq 0 ] && echo "check-spdx: $count source files carry the SPDX line"
exit $status
