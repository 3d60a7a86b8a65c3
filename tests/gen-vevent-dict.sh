#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes fuzz/vevent.dict, the libFuzzer dictionary of the VEVENT target,
# from the prefix table src/sev-vevent-prefixes.def, as tests/vevent-oracle.h
# reads it; test-schedule fails while the committed file differs from what
# this writes.
# Usage: sh tests/gen-vevent-dict.sh   (from anywhere in the checkout)
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' '#include "vevent-oracle.h"' '#include <stdio.h>' \
  'int main (void) { gchar *text = oracle_dictionary (); fputs (text, stdout); g_free (text); return 0; }' \
  >"$work/gen.c"
# shellcheck disable=SC2046 # pkg-config prints several words on purpose
${CC:-cc} -std=c11 -Itests -o "$work/gen" "$work/gen.c" $(pkg-config --cflags --libs glib-2.0)
"$work/gen" >"$work/vevent.dict"
cat "$work/vevent.dict" >fuzz/vevent.dict
