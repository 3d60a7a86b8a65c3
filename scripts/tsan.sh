#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs the race of the first calls of the registration functions
# (tests/test-registration.c) under ThreadSanitizer, in its own build
# directory, _build-tsan. Each run of the program is one race, so it is run
# several times. Any report fails.
#
# GLib and GObject are not built with ThreadSanitizer, so it sees only the
# memory accesses of the library and of the test; GLib's one-time
# initialisation and locks are taken on trust. That answers the test's
# question: no registration function reads or writes its static outside
# g_once_init_enter/g_once_init_leave. No suppressions are needed. (Creating
# instances from the racing threads as well makes it report the hand-over of
# the class structure inside GLib's type system, whose synchronisation it
# cannot see, so the race keeps to the two registration functions.)
#
# Usage: scripts/tsan.sh [RUNS]    RUNS defaults to $SEV_TSAN_RUNS, or 20.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh libtsan2

runs=${1:-${SEV_TSAN_RUNS:-20}}

[ -f _build-tsan/build.ninja ] ||
  meson setup _build-tsan -Dwerror=true -Db_sanitize=thread -Dbuildtype=debug >/dev/null
meson compile -C _build-tsan

# GSlice passes blocks between threads under its own locks, which the
# sanitizer cannot see either.
export G_SLICE=always-malloc
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

# ThreadSanitizer places its shadow memory at fixed addresses, which clash
# with the mappings of a kernel that randomises addresses with more entropy
# than it expects; the race does not depend on the layout, so run without it.
norandom=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom="setarch $(uname -m) -R"
fi

$norandom meson test -C _build-tsan --no-rebuild --print-errorlogs --repeat "$runs" \
  test-registration
echo "tsan: $runs races of the first registration calls, no report"
