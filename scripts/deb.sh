#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian packages (libsev1, libsev-dev, sev-tools) for the build
# machine's architecture, built in a throwaway Debian 12 root, checked with
# lintian (no error or warning may remain) and tried in a fresh copy of
# that root, never on the build machine itself: scripts/deb-root.sh says
# how. The packages are left in _build-deb/, the last line printed. Exits 77
# where it cannot run (not Debian, not root, no package archive).
# Usage: scripts/deb.sh
set -eu
exec sh "$(dirname "$0")/deb-root.sh"
