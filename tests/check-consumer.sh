#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build into a temporary root and builds a C11 program against
# the installed headers and library through pkg-config alone, then runs it.
# Usage: check-consumer.sh BUILD_DIR SOURCE CC [WRAPPER...]
# CC may hold options after the compiler; WRAPPER runs the consumer (the
# emulator, on a cross build).
set -eu
build=$1
source=$2
cc=$3
shift 3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=tests/installed-tree.sh
. "$(dirname "$0")/installed-tree.sh"
install_tree "$build" "$tmp/root"

# shellcheck disable=SC2046,SC2086
$cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$tmp/consumer" "$source" \
  $(pkg-config --cflags --libs sev)
readelf -d "$tmp/consumer" | grep -q 'libsev.so.1' || { echo "consumer does not link libsev.so.1"; exit 1; }
LD_LIBRARY_PATH="$sev_libdir" "$@" "$tmp/consumer" > "$tmp/out"
cat "$tmp/out"
version=$(pkg-config --modversion sev)
[ "$(cat "$tmp/out")" = "consumer: ok, headers $version" ] ||
  { echo "the headers' version is not sev.pc's $version"; exit 1; }
