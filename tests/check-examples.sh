#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The examples that the libsev-dev package ships (debian/libsev-dev.examples)
# build from those files alone, with their Makefile, against the installed
# library: a copy of exactly the shipped files, as a user makes it from
# /usr/share/doc/libsev-dev/examples, and make. Without BUILD_DIR the library
# installed on the system is used (with the packages installed by hand:
# EXAMPLES_DIR is then that folder; scripts/deb-trial.sh builds them so in
# the package roots).
# Usage: check-examples.sh SOURCE_ROOT CC [BUILD_DIR]
#        check-examples.sh --installed EXAMPLES_DIR CC
set -eu

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/examples"

if [ "$1" = --installed ]; then
  cp -r "$2"/. "$tmp/examples/"
  cc=$3
else
  src=$1
  cc=$2
  # what dh_installexamples ships: each line of the list, a glob in the tree
  while read -r pattern; do
    # shellcheck disable=SC2086
    (cd "$src" && cp -r $pattern "$tmp/examples/")
  done <"$src/debian/libsev-dev.examples"
  if [ $# -ge 3 ]; then
    # shellcheck source=tests/installed-tree.sh
    . "$(dirname "$0")/installed-tree.sh"
    install_tree "$3" "$tmp/root"
  fi
fi

sources=$(cd "$tmp/examples" && ls ./*.c)
[ -n "$sources" ] || { echo "no example is shipped"; exit 1; }
[ -f "$tmp/examples/Makefile" ] || { echo "the examples come without their Makefile"; exit 1; }
make -C "$tmp/examples" -s CC="$cc" CFLAGS='-O2 -Wall -Wextra -Werror' >"$tmp/make.log" 2>&1 ||
  { cat "$tmp/make.log"; echo "the shipped examples do not build"; exit 1; }
for s in $sources; do
  program=${s%.c}
  [ -x "$tmp/examples/$program" ] || { echo "$program was not built"; exit 1; }
  echo "built ${program#./}"
done
