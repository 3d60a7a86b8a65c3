#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian packages for 32-bit little-endian MIPS, built natively in a
# Debian 12 mipsel root under qemu-user and tried in a fresh copy of it;
# scripts/deb-root.sh says how. The last line printed is the folder that
# holds the .deb files (_build-deb-mipsel/). Exits 77 where it cannot run.
# Usage: scripts/deb-mipsel.sh
set -eu
exec sh "$(dirname "$0")/deb-root.sh" mipsel
