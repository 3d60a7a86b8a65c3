#!/bin/sh
# Checks that the shared library exports exactly the functions listed in the
# expected file (and no other symbol), and that it does not need libstdc++.
# readelf reads the ELF of any target, so the check runs on cross builds too.
set -eu
lib=$1
expected=$2

actual=$(readelf --dyn-syms -W "$lib" |
  awk '$5 == "GLOBAL" || $5 == "WEAK" { if ($7 != "UND") { sub(/@.*/, "", $8); print $8 } }' |
  sort -u)
want=$(grep -v '^#' "$expected" | sed '/^$/d' | sort -u)

status=0
if [ "$actual" != "$want" ]; then
  tmp=$(mktemp -d)
  echo "$want" > "$tmp/expected"
  echo "$actual" > "$tmp/exported"
  echo "exported symbols differ from $expected:"
  diff "$tmp/expected" "$tmp/exported" || true
  rm -rf "$tmp"
  status=1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case $n in
    libglib-2.0.so.*|libgobject-2.0.so.*|libc.so.*) ;;
    *) echo "unexpected NEEDED entry: $n"; status=1 ;;
  esac
done

if [ $status -eq 0 ]; then
  echo "exports: $(echo "$want" | wc -l) functions as expected; NEEDED: $(echo $needed)"
fi
exit $status
