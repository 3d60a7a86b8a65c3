#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The first C program of the README, taken from its text, built against the
# installed library through pkg-config as the README builds it, and run in
# an empty folder: under valgrind, with no error and no leak, where valgrind
# is found and it runs on this machine. The front page of the API reference
# shows the same program, and must show it as the README does.
# The program of "When it rings" (ring.c), from the text too, asks for the
# next instants at a fixed one under several TZ values and must print the
# same, right, lines in each.
# Usage: check-readme-example.sh BUILD_DIR LIBRARY README DOCS_XML CC
# LIBRARY, the built library, makes this a test of the target's: on a cross
# build meson names the emulator that runs the program in MESON_EXE_WRAPPER.
set -eu
build=$1
readme=$3
docs=$4
cc=$5
# shellcheck disable=SC2086
set -- ${MESON_EXE_WRAPPER:-}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=tests/installed-tree.sh
. "$(dirname "$0")/installed-tree.sh"
install_tree "$build" "$tmp/root"

awk '/^```c$/ && !seen { seen = 1; inside = 1; next } inside && /^```$/ { exit } inside' \
  "$readme" >"$tmp/road.c"
grep -q '^main (void)$' "$tmp/road.c" || { echo "the README's first C block is no program"; exit 1; }
# the program between <![CDATA[ and ]]> in the reference's front page
awk '/<!\[CDATA\[/ { sub(/.*<!\[CDATA\[/, ""); inside = 1 }
     inside && /\]\]>/ { sub(/\]\]>.*/, ""); print; exit } inside' "$docs" >"$tmp/docs.c"
diff -u "$tmp/road.c" "$tmp/docs.c" ||
  { echo "the reference's front page shows another program than the README"; exit 1; }
# shellcheck disable=SC2046,SC2086
$cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$tmp/road" "$tmp/road.c" \
  $(pkg-config --cflags --libs sev)

mkdir "$tmp/run"
if [ $# -eq 0 ] && command -v valgrind >/dev/null; then
  set -- valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --quiet
fi
(cd "$tmp/run" && G_SLICE=always-malloc LD_LIBRARY_PATH="$sev_libdir" "$@" "$tmp/road") \
  >"$tmp/out"
cat "$tmp/out"
[ "$(cat "$tmp/out")" = "morning.alarm (Wake up) stored in morning.sev" ] ||
  { echo "the program printed something else"; exit 1; }
[ -f "$tmp/run/morning.sev" ] || { echo "the program stored no morning.sev"; exit 1; }

# ring.c: the C block after the paragraph that begins "When it rings"
awk '/^When it rings/ { want = 1 } want && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit } inside' "$readme" >"$tmp/ring.c"
grep -q '^main (int argc, char \*\*argv)$' "$tmp/ring.c" ||
  { echo "the README's block of \"When it rings\" is no program"; exit 1; }
# shellcheck disable=SC2046,SC2086
$cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$tmp/ring" "$tmp/ring.c" \
  $(pkg-config --cflags --libs sev)
# 2025-01-01 00:20:34 UTC: the next hour in 2366 s, 07:00 in Berlin (06:00Z)
# in 20366 s
want="hourly: in 2366 s
wake: 2025-01-01 07:00:00 in Berlin, in 20366 s"
for tz in UTC America/New_York Asia/Tokyo Australia/Sydney; do
  got=$(cd "$tmp/run" && TZ=$tz G_SLICE=always-malloc LD_LIBRARY_PATH="$sev_libdir" "$@" \
    "$tmp/ring" 1735690834)
  [ "$got" = "$want" ] || { printf 'ring.c under TZ=%s printed\n%s\n' "$tz" "$got"; exit 1; }
done
echo "ring.c: the same in every TZ"
