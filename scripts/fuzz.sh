#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the fuzz targets with Clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in _build-fuzz, and runs each one for a bounded
# time from its seed corpus (fuzz/corpus/TARGET/) and dictionary
# (fuzz/TARGET.dict, if there is one). A crash, a leak, a sanitizer report, a
# GLib critical or an input that takes more than 10 seconds fails the run;
# the input is kept as _build-fuzz/findings/TARGET-*. New inputs the fuzzer
# finds go to _build-fuzz/corpus/TARGET/, never into the seed corpus.
#
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]
#   SECONDS  how long each target runs; defaults to $SEV_FUZZ_SECONDS, or 60
#   TARGET   vevent, stream, receive, date, deserialize, roundtrip, recurrence; defaults
#            to all of them
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh clang libclang-rt-14-dev

seconds=${1:-${SEV_FUZZ_SECONDS:-60}}
[ $# -gt 0 ] && shift
build=_build-fuzz

[ -f $build/build.ninja ] ||
  CC=clang CXX=clang++ meson setup $build -Dfuzz=true -Dtests=false -Dwerror=true \
    -Db_sanitize=address,undefined -Db_lundef=false >/dev/null
meson compile -C $build >/dev/null

targets="$*"
if [ -z "$targets" ]; then
  for src in fuzz/fuzz-*.c; do
    name=${src#fuzz/fuzz-}
    targets="$targets ${name%.c}"
  done
fi

# The schedule file targets write files for every input; keep that off the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export G_DEBUG=fatal-warnings
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

mkdir -p $build/findings

# One target: its summary line, or its log's end and FAILED.
fuzz_one () {
  t=$1
  mkdir -p $build/corpus/$t
  dict=""
  [ -f fuzz/$t.dict ] && dict="-dict=fuzz/$t.dict"
  log=$build/fuzz-$t.log
  if $build/fuzz/fuzz-$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=$build/findings/$t- $dict \
    $build/corpus/$t fuzz/corpus/$t >$log 2>&1; then
    sed -n "s/^Done \(.*\)/fuzz: $t: \1, no finding/p" $log
  else
    tail -n 60 $log
    echo "fuzz: $t FAILED (log: $log)"
    return 1
  fi
}

# The targets run side by side, as many at a time as there are processors,
# so the stage takes SECONDS for each round rather than for each target.
slots=$(nproc 2>/dev/null || echo 1)
echo "fuzz:$targets for ${seconds}s each, $slots at a time"
failed=""
set -- $targets
while [ $# -gt 0 ]; do
  round=""
  while [ $# -gt 0 ] && [ "$(echo $round | wc -w)" -lt "$slots" ]; do
    round="$round $1"
    shift
  done
  for t in $round; do
    (fuzz_one "$t" >$build/fuzz-$t.out 2>&1; echo $? >$build/fuzz-$t.status) &
  done
  wait
  for t in $round; do
    cat $build/fuzz-$t.out
    [ "$(cat $build/fuzz-$t.status)" = 0 ] || failed="$failed $t"
  done
done

if [ -n "$failed" ]; then
  echo "fuzz: findings in:$failed"
  exit 1
fi
echo "fuzz: all targets ran ${seconds}s each with no finding:$targets"
