#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the library for speed and runs every benchmark: ratios against the
# alternatives on stdout, the JSON of each run in _build-bench/, the
# slowest calls of the recurrence engine (bench-recurrence-worst, on the seeds
# and on what scripts/fuzz.sh found), the callgrind count of the stream
# reader's instructions per record, and the
# plot bench/stream-per-record.png, then the instruction counts on the MIPS
# target (scripts/bench-mipsel.sh).
# Usage: scripts/bench.sh [REPETITIONS]   (default 5)
set -eu
cd "$(dirname "$0")/.."
reps=${1:-5}
sh scripts/setup.sh libbenchmark-dev libical-dev gnuplot-nox
[ -f _build-bench/build.ninja ] ||
  meson setup _build-bench -Dbuildtype=release -Dtests=false -Dbenchmarks=enabled >/dev/null
meson compile -C _build-bench >/dev/null

for b in bench-schedule bench-date-time bench-marshall bench-recurrence; do
  printf '\n== %s\n' "$b"
  "_build-bench/bench/$b" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="_build-bench/$b.json" --benchmark_out_format=json |
    awk '/^ratios/ { r = 1 } r || /^note/'
done

printf '\n== the slowest calls of the recurrence engine\n'
_build-bench/bench/bench-recurrence-worst --rounds "$reps" fuzz/corpus/recurrence \
  bench/worst-inputs $([ -d _build-fuzz/corpus/recurrence ] && echo _build-fuzz/corpus/recurrence)

printf '\n== instructions of unmarshall_glist per record (callgrind)\n'
sh bench/stream-instructions.sh _build-bench

printf '\n== instructions per next occurrence (callgrind)\n'
sh bench/recurrence-instructions.sh _build-bench

python3 bench/plot-stream.py _build-bench/bench-marshall.json bench/stream-per-record.png
echo "plot: bench/stream-per-record.png"

printf '\n== instructions on 32-bit MIPS under qemu-user\n'
sh scripts/bench-mipsel.sh
