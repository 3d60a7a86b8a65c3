#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs the tests that pass lists through the byte stream in a Clang build
# with -fsanitize=function, _build-function: it stops a program that calls a
# function through a pointer of another type, as marshall_glist () and
# unmarshall_glist () would call a cast schedule_marshall () or
# schedule_unmarshall (). Clang 14 checks the calls made from C++ to
# functions compiled as C++: the library's list functions calling the
# library's own element functions, which is where such a cast ends up.
#
# First a canary makes exactly that call and must be stopped, so that a
# compiler that no longer checks fails this stage instead of passing it.
#
# Usage: scripts/function-types.sh
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh clang libclang-rt-14-dev

build=_build-function
flags="-fsanitize=function -fno-sanitize-recover=function"
[ -f $build/build.ninja ] ||
  CC=clang CXX=clang++ meson setup $build -Dwerror=true -Db_sanitize=undefined -Db_lundef=false \
    -Dbuildtype=debug -Dbenchmarks=disabled -Dc_args="$flags" -Dcpp_args="$flags" \
    -Dc_link_args="$flags" -Dcpp_link_args="$flags" >/dev/null
# only what the tests below run
meson compile -C $build sev test-marshall test-receiver test-dbus sev-dbus-service \
  sev-dbus-client sev-tool fuzz-seeds-stream fuzz-seeds-receive fuzz-seeds-roundtrip >/dev/null

canary=$build/function-types-canary
cat >"$canary.c" <<'END'
#include <sev/sev.h>
int
main (void)
{
  GArray *array = marshall_create_array ();
  GList *list = g_list_append (NULL, "a");
  marshall_glist (array, list, (MarshallFunc) marshall_string);
  return 0;
}
END
# Linked as C++: the check's run time needs the C++ type information.
# shellcheck disable=SC2046,SC2086
clang -fsanitize=undefined $flags -I include -I $build/include $(pkg-config --cflags gobject-2.0) \
  -c "$canary.c" -o "$canary.o"
# shellcheck disable=SC2046,SC2086
clang++ -fsanitize=undefined $flags "$canary.o" -o "$canary" -L $build/src -lsev \
  $(pkg-config --libs gobject-2.0)
if LD_LIBRARY_PATH=$build/src "$canary" >"$canary.log" 2>&1; then
  echo "function-types: the canary's cast call was not stopped: the check is off"
  exit 1
fi
if ! grep -q 'through pointer to incorrect function type' "$canary.log"; then
  cat "$canary.log"
  echo "function-types: the canary failed, but not on its cast call"
  exit 1
fi
echo "function-types: the canary's cast call is stopped"

meson test -C $build --no-rebuild --print-errorlogs test-marshall test-receiver test-dbus \
  sev-tool fuzz-seeds-stream fuzz-seeds-receive fuzz-seeds-roundtrip
