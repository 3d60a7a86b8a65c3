#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks that the shared library exports exactly the functions listed in the
# expected file, each with its symbol version (NAME@@NODE), and no other
# symbol but the definitions of those version nodes; that it does not need
# libstdc++; and, when given, that a Debian symbols file lists the same.
# READELF names the readelf to use (the cross one on a cross build).
# Usage: check-symbols.sh LIBRARY EXPECTED [DEBIAN_SYMBOLS]
set -eu
lib=$1
expected=$2
symbols=${3:-}
readelf=${READELF:-readelf}

dynsyms=$("$readelf" --dyn-syms -W "$lib")
# Defined global symbols; a node's own definition is an ABS object.
actual=$(echo "$dynsyms" |
  awk '($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" && $7 != "ABS" { print $8 }' | sort -u)
nodes=$(echo "$dynsyms" |
  awk '($5 == "GLOBAL" || $5 == "WEAK") && $7 == "ABS" { print $8 }' | sort -u)
want=$(grep -v '^#' "$expected" | sed '/^$/d' | sort -u)
want_nodes=$(echo "$want" | sed 's/.*@@//' | sort -u)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
differ () {
  echo "$2" > "$tmp/expected"
  echo "$3" > "$tmp/actual"
  if ! cmp -s "$tmp/expected" "$tmp/actual"; then
    echo "$1"
    diff "$tmp/expected" "$tmp/actual" || true
    status=1
  fi
}
differ "exported symbols differ from $expected:" "$want" "$actual"
differ "version nodes differ from those of $expected:" "$want_nodes" "$nodes"

needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case $n in
    libglib-2.0.so.*|libgobject-2.0.so.*|libc.so.*) ;;
    *) echo "unexpected NEEDED entry: $n"; status=1 ;;
  esac
done

# A Debian symbols file: " NAME@NODE VERSION" lines under the library's
# header line, and " NODE@NODE VERSION" for the node's own definition.
if [ -n "$symbols" ]; then
  listed=$(sed -n 's/^ \([^ ]*\)@\([^ ]*\) .*/\1@@\2/p' "$symbols" |
    awk -F'@@' '$1 != $2' | sort -u)
  differ "$symbols lists other symbols than $expected:" "$want" "$listed"
fi

if [ $status -eq 0 ]; then
  echo "exports: $(echo "$want" | wc -l) functions in $(echo $nodes) as expected; NEEDED: $(echo $needed)"
fi
exit $status
