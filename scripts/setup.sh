#!/bin/sh
# Installs what the build and the tests need on Debian 12, when it is missing.
# Usage: scripts/setup.sh [extra Debian packages...]
set -eu

# libical-dev for sev-tool next, python3-dateutil to check it against, and
# dbus-daemon for the private bus of the D-Bus example's test.
packages="meson ninja-build pkg-config gcc g++ libglib2.0-dev valgrind libical-dev
  python3-dateutil dbus-daemon $*"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "setup: installing$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null >/dev/null
