#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The ABI descriptions of the shared library in abi/, made with libabigail
# (Debian's abigail-tools) from the library's debug information: only the
# exported functions and the types the public headers declare count, without
# paths or source locations, so another build directory, compiler
# optimisation or sanitizer build gives the same description.
#
#   scripts/abi.sh check LIBRARY ABI_DIR HEADERS_DIR...
#     compares a built library with its description in ABI_DIR; fails on any
#     difference and says whether it is an incompatible one (exit 77: cannot
#     check here)
#   scripts/abi.sh dump LIBRARY OUT HEADERS_DIR...
#     writes the description of a built library
#   scripts/abi.sh name LIBRARY
#     prints the file name of the library's description
#   scripts/abi.sh refresh
#     rebuilds _build and the mipsel cross build (_build-mipsel) and rewrites
#     their descriptions, abi/libsev.so.SOVERSION.ARCH.abi; refuses to record
#     an incompatible change under the same SONAME
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
readelf=${READELF:-readelf}

# The description of a library: SONAME.ARCH.abi, ARCH named as Debian's
# multiarch names begin (x86_64, mipsel, aarch64, ...).
description_name () {
  header=$("$readelf" -h "$1")
  soname=$("$readelf" -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  machine=$(echo "$header" | sed -n 's/^ *Machine: *//p')
  case $machine in
    *X86-64*) arch=x86_64 ;;
    *MIPS*) arch=mips ;;
    *AArch64*) arch=aarch64 ;;
    *) arch=$(echo "$machine" | tr -c '[:alnum:]\n' _ | tr '[:upper:]' '[:lower:]') ;;
  esac
  echo "$header" | grep -q 'little endian' && [ "$arch" = mips ] && arch=mipsel
  echo "$soname.$arch.abi"
}

dump () {
  lib=$1
  out=$2
  shift 2
  n=$#
  for d in "$@"; do
    set -- "$@" --headers-dir "$d"
  done
  shift "$n"
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed \
    --drop-private-types --drop-undefined-syms --type-id-style hash \
    "$@" --out-file "$out" "$lib"
}

# Compares DESCRIPTION with NEW and prints abidiff's report; the last line
# says "incompatible" when a function or variable went away or changed (a
# type it reaches included), "compatible" when there are only additions.
# Returns 0 when they are equal.
compare () {
  rc=0
  report=$(abidiff "$1" "$2") || rc=$?
  [ $rc -eq 0 ] && return 0
  echo "$report"
  [ $((rc & 3)) -ne 0 ] && { echo "abidiff failed ($rc)"; exit 1; }
  if [ $((rc & 8)) -ne 0 ] ||
    echo "$report" | grep -E 'summary:' | grep -qE '(^|[ :])[1-9][0-9]* (Removed|Changed)'; then
    echo "incompatible: programs linked with the library as described would break"
  else
    echo "compatible: only additions"
  fi
  return 1
}

need_abidw () {
  if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
    echo "abi: abidw and abidiff are not installed (Debian's abigail-tools); skipped"
    exit 77
  fi
}

command=${1:-}
[ $# -gt 0 ] && shift
case $command in
  dump)
    dump "$@" ;;
  name)
    description_name "$1" ;;
  check)
    need_abidw
    lib=$1
    description=$2/$(description_name "$lib")
    shift 2
    if [ ! -f "$description" ]; then
      echo "abi: no description $description for this architecture; skipped"
      exit 77
    fi
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    dump "$lib" "$tmp/built.abi" "$@"
    if compare "$description" "$tmp/built.abi"; then
      echo "abi: $(basename "$lib") matches $(basename "$description")"
    else
      echo "abi: $lib differs from $description"
      exit 1
    fi ;;
  refresh)
    cd "$root"
    sh scripts/setup.sh abigail-tools
    [ -f _build/build.ninja ] || meson setup _build -Dwerror=true >/dev/null
    sh scripts/setup.sh g++-mipsel-linux-gnu binutils-mipsel-linux-gnu
    sh scripts/mipsel-sysroot.sh
    [ -f _build-mipsel/build.ninja ] ||
      meson setup _build-mipsel -Dwerror=true --cross-file _cache/mipsel-sysroot/sysroot.txt \
        --cross-file cross/mipsel-linux-gnu.txt >/dev/null
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    mkdir -p abi
    for build in _build _build-mipsel; do
      meson compile -C $build sev >/dev/null
      lib=$(find $build/src -maxdepth 1 -name 'libsev.so.*.*' -type f)
      description=abi/$(description_name "$lib")
      dump "$lib" "$tmp/new.abi" include/sev $build/include/sev
      if [ -f "$description" ]; then
        verdict=$(compare "$description" "$tmp/new.abi" | tail -n 1) || true
        case $verdict in
          incompatible*)
            compare "$description" "$tmp/new.abi" || true
            echo "abi: refusing to record an incompatible change under the same SONAME;" \
              "a change that breaks linked programs needs a new major version and SONAME"
            exit 1 ;;
        esac
      fi
      cp "$tmp/new.abi" "$description"
      echo "abi: wrote $description"
    done ;;
  *)
    echo "usage: scripts/abi.sh check|dump|name|refresh ..." >&2
    exit 2 ;;
esac
