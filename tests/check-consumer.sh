#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build into a temporary root and builds a C11 program against
# the installed headers and library through pkg-config alone, then runs it.
# Usage: check-consumer.sh BUILD_DIR LIBRARY SOURCE CC
# LIBRARY is the built library, whose SONAME the consumer must need. CC may
# hold options after the compiler; MESON_EXE_WRAPPER, which meson test sets
# on a cross build, runs the consumer (the emulator).
set -eu
build=$1
library=$2
source=$3
cc=$4
wrapper=${MESON_EXE_WRAPPER:-}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=tests/installed-tree.sh
. "$(dirname "$0")/installed-tree.sh"
install_tree "$build" "$tmp/root"

# shellcheck disable=SC2046,SC2086
$cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$tmp/consumer" "$source" \
  $(pkg-config --cflags --libs sev)
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
readelf -d "$tmp/consumer" | grep -qF "[$soname]" || { echo "consumer does not link $soname"; exit 1; }
# shellcheck disable=SC2086
LD_LIBRARY_PATH="$sev_libdir" $wrapper "$tmp/consumer" > "$tmp/out"
cat "$tmp/out"
version=$(pkg-config --modversion sev)
[ "$(cat "$tmp/out")" = "consumer: ok, headers $version" ] ||
  { echo "the headers' version is not sev.pc's $version"; exit 1; }
