#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks that the code of a shared library, its .text section, is under a
# size in bytes. Stripping takes symbols and debugging sections away and
# leaves .text as it is, so the unstripped library gives the stripped size.
# READELF names the readelf to use (the cross one on a cross build).
# Usage: check-text-size.sh LIBRARY LIMIT
set -eu
lib=$1
limit=$2
readelf=${READELF:-readelf}

size=$("$readelf" -SW "$lib" |
  awk '{ sub(/^ *\[ *[0-9]+\] */, "") } $1 == ".text" { print $5 }')
if [ -z "$size" ]; then
  echo "$lib: no .text section"
  exit 1
fi
bytes=$(printf '%d' "0x$size")
echo "$(basename "$lib") .text: $bytes bytes (limit: under $limit)"
[ "$bytes" -lt "$limit" ]
