#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs a target program under qemu-user with the counting plugin, its counts
# in a file of its own that the program reads back (count-markers.h).
# Usage: count-run.sh PLUGIN EMULATOR [EMULATOR OPTIONS...] PROGRAM [ARGS...]
set -eu
plugin=$1
emulator=$2
shift 2
SEV_COUNT_FILE=$(mktemp)
export SEV_COUNT_FILE
trap 'rm -f "$SEV_COUNT_FILE"' EXIT
"$emulator" -plugin "$plugin" "$@"
