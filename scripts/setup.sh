#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what the build and the tests need on Debian 12, when it is missing.
# Usage: scripts/setup.sh [extra Debian packages...]
# With SEV_NO_INSTALL=1 in the environment it installs nothing and only says
# what is missing; the stage that needs it then fails or skips on its own.
set -eu

# libc6-dbg because valgrind refuses to start on a stripped dynamic linker
# without its symbols; abigail-tools for the ABI check of the test suite,
# libical-dev and python3-dateutil, which the tests hold the recurrence
# engine against, dbus-daemon for the private bus of the D-Bus example's
# test, tzdata, the zone files that the tests of instants read (also under
# qemu, which finds them on the build machine), and the scanner of the
# introspection data with python3-gi for the tests of the bindings.
packages="meson ninja-build pkg-config gcc g++ libglib2.0-dev valgrind libc6-dbg abigail-tools
  libical-dev python3-dateutil dbus-daemon tzdata gobject-introspection libgirepository1.0-dev
  gir1.2-glib-2.0 python3-gi $*"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
if [ "${SEV_NO_INSTALL:-0}" = 1 ]; then
  echo "setup: missing$missing (not installed: SEV_NO_INSTALL=1)"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "setup: installing$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null >/dev/null
