#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The power-cut test of the schedule file (tests/powercut/README.md): records
# every block write and flush that reaches a small ext4 image while the file
# is written, rebuilds each disk state a power cut could leave, and mounts
# and checks each one. Needs root, /dev/fuse and loop devices, and skips
# (exit 77) without them.
#
# Usage: sh tests/powercut/run.sh [BUILD_DIR]      (default: _build)
# SEV_POWERCUT_REPORT_ONLY=1 prints what it finds and never fails;
# SEV_POWERCUT_JOBS=N checks N states at once (default 2).
set -eu
cd "$(dirname "$0")/../.."
build=${1:-_build}

skip () {
  echo "1..0 # SKIP power-cut test: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to mount file systems and attach loop devices"
[ -c /dev/fuse ] || skip "no /dev/fuse"
[ -c /dev/loop-control ] || skip "no loop devices (/dev/loop-control)"
for tool in losetup mount umount mkfs.ext4 e2fsck fusermount3 python3; do
  command -v "$tool" >/dev/null ||
    skip "$tool is missing (sh scripts/setup.sh fuse3 libfuse3-dev e2fsprogs util-linux mount)"
done
[ -x "$build/tests/powercut/powercut-logfs" ] ||
  skip "$build has no powercut-logfs (configured without libfuse3-dev)"

work=$(mktemp -d "${TMPDIR:-/tmp}/sev-powercut.XXXXXX")

# Whatever the harness left, however it ended: the file systems on loop
# devices first, then the loop devices, then the FUSE file under them.
mounts_under () {
  awk -v dir="$work/" -v want="$1" \
    'index($2, dir) == 1 && (($3 == "fuse") == (want == "fuse")) { print $2 }' /proc/mounts
}
cleanup () {
  status=$?
  trap - EXIT INT TERM HUP
  for point in $(mounts_under ext4); do
    umount "$point" 2>/dev/null || umount --lazy "$point"
  done
  losetup --noheadings --list --output NAME,BACK-FILE | while read -r device file; do
    case $file in "$work"/*) losetup --detach "$device" ;; esac
  done
  for point in $(mounts_under fuse); do
    fusermount3 -u "$point" 2>/dev/null || fusermount3 -u -z "$point"
  done
  if [ -n "$(mounts_under ext4)$(mounts_under fuse)" ]; then
    echo "power-cut test: still mounted under $work, left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

python3 tests/powercut/powercut.py --build "$build" --work "$work"
