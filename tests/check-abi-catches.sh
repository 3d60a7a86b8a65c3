#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Shows that the ABI check catches what would break a program linked with
# the library: it builds the library from a copy of the sources, describes
# it, then builds altered copies (a function gone, a parameter of another
# type, a field added to DateTime and to Schedule, a function added) and
# runs scripts/abi.sh check on each against that description. Unoptimised
# builds of a few small sources, all at once, so it takes seconds. The
# unaltered copy is also held against the committed description of this
# architecture, which was made from an optimised build in another directory.
# Usage: check-abi-catches.sh SOURCE_ROOT VERSION_HEADER CXX
set -eu
src=$1
version_h=$2
cxx=$3
abi="sh $src/scripts/abi.sh"

if ! command -v abidw >/dev/null; then
  echo "1..0 # SKIP abidw is not installed (Debian's abigail-tools)"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
glib=$(pkg-config --cflags --libs gobject-2.0)

# A copy of the library's sources and headers in $tmp/NAME.
copy () {
  mkdir -p "$tmp/$1/include/sev"
  cp -r "$src/src" "$tmp/$1/"
  cp "$src"/include/sev/*.h "$version_h" "$tmp/$1/include/sev/"
}

# Replaces a text in a file of a copy, failing when the text is not there.
alter () {
  file=$tmp/$1/$2
  cp "$file" "$file.orig"
  sed -i "$3" "$file"
  if cmp -s "$file" "$file.orig"; then
    echo "Bail out! $2 no longer holds what '$3' alters"
    exit 1
  fi
  rm "$file.orig"
}

# What the compiler and abidw say goes to stderr: stdout is the TAP stream.
build () {
  # shellcheck disable=SC2086
  $cxx -std=c++17 -O0 -g -fPIC -fno-exceptions -fno-rtti -fvisibility=hidden \
    -DSEV_COMPILATION -I"$tmp/$1/include" -shared -Wl,-soname,libsev.so.1 \
    -Wl,--version-script="$tmp/$1/src/libsev.map" -o "$tmp/$1/libsev.so.1" \
    "$tmp/$1"/src/*.cc $glib >&2
}

# The copies: the unaltered one and each altered one, made first so that
# they build side by side.
copy base

copy removed
alter removed src/libsev.map '/^ *date_time_diff;$/d'

copy signature
alter signature include/sev/sev-date-time.h 's/date_time_add_hours (DateTime \*dt, gint hours)/date_time_add_hours (DateTime *dt, gint64 hours)/'
alter signature src/sev-date-time.cc 's/date_time_add_hours (DateTime \*dt, gint hours)/date_time_add_hours (DateTime *dt, gint64 hours)/'

copy datetime
alter datetime include/sev/sev-date-time.h 's/^  gboolean has_time;$/&\n  gint zone;/'

copy schedule
alter schedule include/sev/sev-schedule.h 's/^  gchar \*vevent;$/&\n  guint flags;/'

# A new function is compatible, but the description must still be refreshed.
copy added
alter added src/libsev.map 's/^ *date_time_diff;$/&\n    date_time_is_set;/'
cat >> "$tmp/added/src/sev-date-time.cc" <<'END'
extern "C" __attribute__ ((visibility ("default"))) gboolean date_time_is_set (const DateTime *dt);
gboolean
date_time_is_set (const DateTime *dt)
{
  return g_date_valid (dt->date);
}
END

copies="base removed signature datetime schedule added"
for c in $copies; do
  (build "$c" > "$tmp/$c.log" 2>&1; echo $? > "$tmp/$c.status") &
done
wait
for c in $copies; do
  if [ "$(cat "$tmp/$c.status")" != 0 ]; then
    cat "$tmp/$c.log"
    echo "Bail out! the copy '$c' does not build"
    exit 1
  fi
done
$abi dump "$tmp/base/libsev.so.1" "$tmp/base.abi" "$tmp/base/include/sev" >&2

echo "1..6"
n=0
ok () { n=$((n + 1)); echo "ok $n - $1"; }
not_ok () { n=$((n + 1)); echo "not ok $n - $1"; sed 's/^/# /' "$tmp/out"; }

# Unaltered: no difference from the committed description.
if $abi check "$tmp/base/libsev.so.1" "$src/abi" "$tmp/base/include/sev" > "$tmp/out" 2>&1; then
  ok "an unoptimised build of a copy matches the committed description"
elif grep -q 'skipped' "$tmp/out"; then
  n=$((n + 1)); echo "ok $n - # SKIP no committed description for this architecture"
else
  not_ok "an unoptimised build of a copy matches the committed description"
fi

# Runs the check on the altered copy NAME; it must fail with VERDICT.
expect () {
  if $abi check "$tmp/$1/libsev.so.1" "$tmp" "$tmp/$1/include/sev" > "$tmp/out" 2>&1; then
    not_ok "$2: the check passed"
  elif tail -n 2 "$tmp/out" | grep -q "^$3"; then
    ok "$2: $3"; sed "s/^/# /" "$tmp/out"
  else
    not_ok "$2: not reported as $3"
  fi
}
# the check looks in a directory for the name of the library's description
cp "$tmp/base.abi" "$tmp/$($abi name "$tmp/base/libsev.so.1")"

expect removed "date_time_diff removed" incompatible
expect signature "date_time_add_hours takes a gint64" incompatible
expect datetime "a field added to DateTime" incompatible
expect schedule "a field added to Schedule" incompatible
expect added "a function added" compatible
