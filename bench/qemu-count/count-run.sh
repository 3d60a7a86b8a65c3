#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs a target program under qemu-user with the counting plugin, its counts
# in a file of its own that the program reads back (count-markers.h).
# The emulator's command line is MESON_EXE_WRAPPER, which meson test sets
# from the cross file's exe_wrapper (e.g. "qemu-mipsel -L SYSROOT").
# Usage: count-run.sh PLUGIN PROGRAM [ARGS...]
set -eu
plugin=$1
shift
# shellcheck disable=SC2086
set -- ${MESON_EXE_WRAPPER:-} "$@"
case ${1##*/} in
  qemu-*) ;;
  *) echo "1..0 # SKIP the instruction counter needs qemu-user as the exe_wrapper, not '${MESON_EXE_WRAPPER:-}'"
    exit 0 ;;
esac
emulator=$1
shift
SEV_COUNT_FILE=$(mktemp)
export SEV_COUNT_FILE
trap 'rm -f "$SEV_COUNT_FILE"' EXIT
"$emulator" -plugin "$plugin" "$@"
