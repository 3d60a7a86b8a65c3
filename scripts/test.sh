#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds everything and runs every test, in named stages (the table below).
#
# Usage: sh scripts/test.sh            all stages, in the order of the table
#        sh scripts/test.sh NAME...    only the stages named, in that order
#        sh scripts/test.sh --list     one stage a line: its name, what it does
#
# A failed stage does not stop the ones after it. At the end each stage's
# result and time are printed, and the exit status is 1 when any failed. A
# stage whose commands all passed still fails when its output holds an ERROR
# line (Meson's "Unknown TAP output", say): a passing run prints none. Each
# stage's output is also kept in _build-stages/NAME.log.
#
# Each stage installs the Debian packages it needs and lacks through
# scripts/setup.sh (as root, or with sudo; SEV_NO_INSTALL=1 installs nothing
# and only says what is missing). Stages marked "root" in the table run as
# root only and are skipped otherwise; what else a stage changes on the
# machine while it runs, its line says. SEV_FUZZ_SECONDS (default 60)
# shortens the fuzz stage.
set -eu
cd "$(dirname "$0")/.."
self=$(pwd)/scripts/test.sh

# The build directory DIR with OPTIONS (for its first set-up), brought up to
# date. -Dwerror=true is set again on a directory set up without it (as the
# README's first command does with _build).
build () {
  dir=$1
  shift
  if [ -f "$dir/build.ninja" ]; then
    case " $* " in *" -Dwerror=true "*) meson configure "$dir" -Dwerror=true ;; esac
  else
    meson setup "$dir" "$@" >/dev/null
  fi
  meson compile -C "$dir"
}

# _build, the build of the suite, with the power-cut test's programs (its
# FUSE file system needs libfuse3-dev when _build is set up).
build_main () {
  sh scripts/setup.sh fuse3 libfuse3-dev
  build _build -Dwerror=true
}

stage_suite () {
  build_main
  meson test -C _build --print-errorlogs
}

stage_long () {
  build_main
  meson test -C _build --print-errorlogs --suite long
}

stage_powercut () {
  build_main
  sh scripts/setup.sh e2fsprogs util-linux mount
  # _build set up before libfuse3-dev was there lacks the FUSE program
  if [ ! -x _build/tests/powercut/powercut-logfs ]; then
    meson setup --reconfigure _build >/dev/null
    meson compile -C _build
  fi
  sh tests/powercut/run.sh _build
}

# The sanitizers watch the tool too (valgrind cannot, behind the shell that
# runs it), so the long comparisons run here as well. They run whole once,
# in the stage long; the other builds take a tenth of their cases
# (SEV_TEST_LIGHT), which keeps the whole run short on two cores.
stage_asan () {
  sh scripts/setup.sh
  build _build-asan -Dwerror=true -Db_sanitize=address,undefined -Db_lundef=false \
    -Dbuildtype=debug
  meson test -C _build-asan --print-errorlogs --no-suite checks
  SEV_TEST_LIGHT=1 meson test -C _build-asan --print-errorlogs --suite long
}

stage_valgrind () {
  build_main
  meson test -C _build --setup=valgrind --print-errorlogs --no-suite checks
}

stage_words () {
  sh scripts/setup.sh
  build _build-words -Dwerror=true -Dsimd=false
  meson test -C _build-words --print-errorlogs --no-suite checks
  SEV_TEST_LIGHT=1 meson test -C _build-words --print-errorlogs --suite long
  scanner_tests="test-schedule test-schedule-corpus fuzz-seeds-vevent"
  # shellcheck disable=SC2086
  meson test -C _build-words --setup=valgrind --print-errorlogs $scanner_tests
  build _build-words-asan -Dwerror=true -Dsimd=false -Db_sanitize=address,undefined \
    -Db_lundef=false -Dbuildtype=debug
  # shellcheck disable=SC2086
  meson test -C _build-words-asan --print-errorlogs $scanner_tests
}

stage_mipsel () {
  sh scripts/test-mipsel.sh
  SEV_TEST_LIGHT=1 sh scripts/test-mipsel.sh --suite long
}

# GLib's own reference for the links from ours; Chromium with a font for the
# screenshots and the DOM checks of the rendered pages.
stage_docs () {
  sh scripts/setup.sh gtk-doc-tools libglib2.0-doc chromium fonts-dejavu-core
  build _build-docs -Ddocs=true -Dtests=false -Dbenchmarks=disabled
  meson test -C _build-docs --print-errorlogs
}

# The stages, in the order of a full run: NAME | root or - | what it does |
# the command (a script, or a function above), run with `set -e` in a shell
# of its own; exit status 77 means skipped, and its last line says why. No
# field holds a "|".
# Adding a stage is adding its line here (with its function above when it
# takes more than one command).
stages () {
  cat <<'EOF'
format   | -    | the C and C++ sources follow .clang-format (scripts/format.sh applies it) | sh scripts/format.sh --check
suite    | -    | warning-free build (_build) and the default suite: library, tool, exports, ABI, consumers | stage_suite
long     | -    | the long comparisons on _build (suite 'long': sev-tool next against python-dateutil) | stage_long
powercut | root | power-cut test of the schedule file; attaches loop devices and mounts ext4 images while it runs | stage_powercut
asan     | -    | default and long suites under AddressSanitizer + UndefinedBehaviorSanitizer (_build-asan) | stage_asan
valgrind | -    | default suite under valgrind memcheck (_build, meson test --setup=valgrind) | stage_valgrind
words    | -    | the target's word-at-a-time scanner (-Dsimd=false): suites, scanner tests under valgrind and ASan | stage_words
mipsel   | -    | cross-built for 32-bit little-endian MIPS, default and long suites under qemu-user | stage_mipsel
cross    | -    | the library for mipsel from the cross file meson env2mfile writes, a sysroot without gio, default options | sh scripts/cross-file.sh
deb      | root | Debian packages built in a throwaway Debian root: lintian, then installed and used in a fresh copy (_cache/deb-root) | sh scripts/deb.sh
deb-mipsel | root | the same for mipsel in a Debian mipsel root under qemu-user-static; registers it with binfmt_misc while it runs | sh scripts/deb-mipsel.sh
docs     | -    | API reference (gtk-doc): an undocumented symbol fails, pages checked in headless Chromium | stage_docs
tsan     | -    | race of the first type registrations under ThreadSanitizer (_build-tsan) | sh scripts/tsan.sh
function | -    | the stream tests under Clang's -fsanitize=function (_build-function) | sh scripts/function-types.sh
fuzz     | -    | each fuzz target for SEV_FUZZ_SECONDS (default 60) seconds (_build-fuzz) | sh scripts/fuzz.sh
EOF
}

# One stage's command, in the shell that the runner below starts for it.
if [ "${1:-}" = --in-stage ]; then
  set -eu
  eval "$2"
  exit 0
fi

# Prints field FIELD (1 the name, 2 root, 3 what it does, 4 the command) of
# the stage NAME, or of every stage with NAME "*"; fails when there is none.
stage_field () {
  stages | awk -F '|' -v name="$1" -v field="$2" '
    { for (i = 1; i <= NF; i++) gsub(/^ +| +$/, "", $i) }
    name == "*" || $1 == name { print $field; found = 1 }
    END { exit !found }'
}

list () {
  stages | awk -F '|' '
    { for (i = 1; i <= NF; i++) gsub(/^ +| +$/, "", $i)
      printf "%-9s %s%s\n", $1, $2 == "root" ? "(root) " : "", $3 }'
}

case ${1:-} in
  --list | -l)
    list
    exit 0
    ;;
  --help | -h)
    sed -n '3,/^set -eu/{/^set -eu/d;s/^# \{0,1\}//;p}' "$0"
    exit 0
    ;;
  -*)
    echo "test.sh: unknown option $1 (--list names the stages)" >&2
    exit 2
    ;;
esac

if [ $# -eq 0 ]; then
  # shellcheck disable=SC2046
  set -- $(stage_field '*' 1)
fi
for name in "$@"; do
  if ! stage_field "$name" 1 >/dev/null; then
    echo "test.sh: there is no stage '$name'; the stages are:" >&2
    list >&2
    exit 2
  fi
done

logs=_build-stages
mkdir -p "$logs"
started=$(date +%s)
summary=""
passed=0
failed=0
skipped=0
number=0
for name in "$@"; do
  number=$((number + 1))
  what=$(stage_field "$name" 3)
  command=$(stage_field "$name" 4)
  log=$logs/$name.log
  printf '\n== %s: %s (stage %s of %s, at %ss)\n' "$name" "$what" "$number" $# \
    $(($(date +%s) - started))
  begun=$(date +%s)
  if [ "$(stage_field "$name" 2)" = root ] && [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root" | tee "$log"
    status=77
  else
    # The output goes to the terminal and to the log; the status, past the pipe,
    # through a file.
    {
      status=0
      sh "$self" --in-stage "$command" </dev/null 2>&1 || status=$?
      echo $status >"$log.status"
    } | tee "$log"
    status=$(cat "$log.status")
    rm -f "$log.status"
  fi
  seconds=$(($(date +%s) - begun))
  errors=$(grep -n -E '(^|[^[:alnum:]_])ERROR([^[:alnum:]_]|$)|Unknown TAP output' "$log" || true)
  note=""
  if [ -n "$errors" ]; then
    printf '\n%s: ERROR lines in the output of the stage (%s):\n%s\n' "$name" "$log" "$errors"
    note="$(echo "$errors" | wc -l) ERROR line(s)"
    [ "$status" -eq 0 ] && status=1 && note="passed, but printed $note"
  fi
  if [ "$status" -eq 0 ]; then
    result=passed
    passed=$((passed + 1))
  elif [ "$status" -eq 77 ]; then
    result=skipped
    skipped=$((skipped + 1))
    note=$(grep -v '^ *$' "$log" | tail -n 1)
  else
    result=FAILED
    failed=$((failed + 1))
    case $note in
      passed*) ;;
      "") note="exit status $status" ;;
      *) note="exit status $status, $note" ;;
    esac
    note="$note; log: $log"
  fi
  summary="$summary$(printf '%-9s %-8s %5ss  %s' "$name" "$result" "$seconds" "$note" |
    sed 's/ *$//')
"
done

printf '\n== summary (%ss in all)\n%s' $(($(date +%s) - started)) "$summary"
echo "stages: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
