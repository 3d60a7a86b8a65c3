#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Formats the C and C++ sources as .clang-format says, with Debian 12's
# clang-format 14 (another version formats some lines otherwise).
#
# Usage: sh scripts/format.sh [FILE...]           formats the files in place
#        sh scripts/format.sh --check [FILE...]   changes nothing: names each
#            file that differs, with its first changes, and fails if any does
# Without FILE: every C and C++ file that git tracks (the .inc files are
# parts of a C++ source that includes them). SEV_CLANG_FORMAT names
# another clang-format to run. The check exits 77 (skipped) when no
# clang-format can be had (SEV_NO_INSTALL=1).
set -eu
cd "$(dirname "$0")/.."

check=no
if [ "${1:-}" = --check ]; then
  check=yes
  shift
fi

formatter=${SEV_CLANG_FORMAT:-clang-format-14}
if [ -z "${SEV_CLANG_FORMAT:-}" ]; then
  sh scripts/setup.sh clang-format-14
fi
if ! command -v "$formatter" >/dev/null; then
  echo "format: $formatter is not installed (Debian's clang-format-14); skipped"
  exit 77
fi

# (no file name of the tree holds a space)
# shellcheck disable=SC2046
if [ $# -eq 0 ]; then
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    set -- $(git ls-files '*.c' '*.h' '*.cc' '*.inc')
  else
    set -- $(find . -name '_*' -prune -o -type f \( -name '*.c' -o -name '*.h' -o -name '*.cc' \
      -o -name '*.inc' \) -print | sort)
  fi
fi

if [ $check = no ]; then
  "$formatter" -i --style=file "$@"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
differ=0
for f in "$@"; do
  "$formatter" --style=file "$f" >"$tmp/formatted"
  if ! diff -u "$f" "$tmp/formatted" >"$tmp/diff"; then
    differ=$((differ + 1))
    changed=$(sed 1,2d "$tmp/diff" | grep -c '^[-+]' || true)
    echo "format: $f differs from .clang-format ($changed lines); its first changes:"
    sed -n '3,22p' "$tmp/diff"
  fi
done
if [ $differ -gt 0 ]; then
  echo "format: $differ of $# files differ from .clang-format ($("$formatter" --version))"
  echo "format: 'sh scripts/format.sh FILE...' formats them"
  exit 1
fi
echo "format: all $# files follow .clang-format"
