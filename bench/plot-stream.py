#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Plots the cost per record of writing and reading N schedules against N,
from the JSON that bench-marshall writes with --benchmark_out, as a PNG
made by gnuplot. A flat line is linear growth.

Usage: plot-stream.py BENCH_MARSHALL_JSON OUT_PNG
"""
import json
import os
import re
import subprocess
import sys
import tempfile

SERIES = [
    ("write/sev", "write: marshall\\_glist"),
    ("write/gather-floor", "write: gather floor"),
    ("write/gvariant", "write: GVariant"),
    ("read/sev", "read: unmarshall\\_glist"),
    ("read/gvariant-iter", "read: GVariant iteration"),
    ("read/g_list_append", "read: g\\_list\\_append loop"),
    ("read+release/sev", "read and release: unmarshall\\_glist"),
]


def main():
    source, png = sys.argv[1], sys.argv[2]
    with open(source) as f:
        runs = json.load(f)["benchmarks"]
    medians = {}
    for run in runs:
        name = run.get("run_name", run["name"])
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        m = re.match(r"(\w[\w+]*)/N=(\d+)/(.+)$", name)
        if not m:
            continue
        op, n, variant = m.group(1), int(m.group(2)), m.group(3)
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
        medians[(op + "/" + variant, n)] = run["real_time"] * scale / n

    with tempfile.TemporaryDirectory() as tmp:
        plots = []
        for key, title in SERIES:
            points = sorted((n, t) for (k, n), t in medians.items() if k == key)
            if not points:
                continue
            path = os.path.join(tmp, key.replace("/", "-") + ".dat")
            with open(path, "w") as f:
                for n, t in points:
                    f.write(f"{n} {t}\n")
            plots.append(f"'{path}' using 1:2 with linespoints lw 2 title '{title}'")
        script = "\n".join([
            "set terminal pngcairo size 900,560 font ',11'",
            f"set output '{png}'",
            "set title 'Cost per schedule record against the number of records N'",
            "set logscale xy",
            "set xlabel 'N (records in the list)'",
            "set ylabel 'ns per record (median)'",
            "set xtics (1000, 10000, 100000)",
            "set xrange [700:140000]",
            "set key outside right",
            "set grid",
            "plot " + ", ".join(plots),
        ])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


if __name__ == "__main__":
    main()
