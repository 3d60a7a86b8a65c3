#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks that an ELF file needs only the shared libraries named: every
# NEEDED entry of its dynamic section must match one of the shell patterns.
# The library and sev-tool need GLib and the C library, and never libical,
# ICU or any other library that a recurrence could be computed with.
# READELF names the readelf to use (the cross one on a cross build).
# Usage: check-needed.sh FILE PATTERN...
set -eu
file=$1
shift
readelf=${READELF:-readelf}

needed=$("$readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
status=0
for n in $needed; do
  ok=no
  for pattern in "$@"; do
    # shellcheck disable=SC2254
    case $n in
      $pattern) ok=yes ;;
    esac
  done
  if [ $ok = no ]; then
    echo "$(basename "$file") needs $n, which is none of: $*"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$(basename "$file") needs: $(echo $needed)"
exit $status
