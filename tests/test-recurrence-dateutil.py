#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The library's occurrences held against python-dateutil's rrule on
generated rules (recurrence_cases.py: every frequency and part, DATE,
floating and UTC starts, RDATE, EXDATE, EXRULE, start moments), TAP output:
one test per frequency of the first RRULE, then one for the parts that the
cases covered.

The cases come in chunks of a fixed seed each, run in parallel: each chunk
is listed by tests/recurrence-list (one process for the chunk) and by
dateutil, corrected where dateutil departs from RFC 5545 (see
recurrence_cases.py; the corrections made are counted at the end).

Usage: test-recurrence-dateutil.py RECURRENCE_LIST [CASES]
CASES defaults to 100000, a tenth of it with SEV_TEST_LIGHT set.
MESON_EXE_WRAPPER, set by meson on a cross build, runs the lister.
"""
import collections
import os
import re
import shlex
import subprocess
import sys

try:
    import recurrence_cases as rc
except ImportError as e:  # dateutil is missing
    print("1..0 # SKIP %s" % e)
    sys.exit(0)

LISTER = sys.argv[1]
CASES = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
if os.environ.get("SEV_TEST_LIGHT"):
    CASES //= 10
WRAPPER = shlex.split(os.environ.get("MESON_EXE_WRAPPER", ""))
CHUNK = 1000
SEED = 20240101
SHOWN = 10  # failures shown for each frequency

PARTS = ("INTERVAL", "COUNT", "UNTIL", "BYSECOND", "BYMINUTE", "BYHOUR", "BYDAY",
         "BYMONTHDAY", "BYYEARDAY", "BYWEEKNO", "BYMONTH", "BYSETPOS", "WKST")


BOUND = re.compile(r"^! .*(more than [0-9]+ steps|removed every one of the next [0-9]+ instances)")


def gave_up(expected, line):
    """Whether the library stopped at the bound of its steps (which its header
    allows: an EXRULE that takes away instances one by one, a rule that counts
    towards a far start) after the same occurrences as dateutil, where dateutil
    finds no further one."""
    words = line.split(" ")
    at = words.index("!") if "!" in words else -1
    return (at >= 0 and BOUND.match(" ".join(words[at:])) is not None
            and expected.split(" ")[:-1] == words[:at] and expected[-1:] in (".", "?"))


def chunk(index):
    """Generates one chunk, lists it with the library and with dateutil, and
    returns what was compared, what failed and what was corrected."""
    gen = rc.Generator(SEED + index)
    n = min(CHUNK, CASES - index * CHUNK)
    cases = [gen.case() for _ in range(n)]
    out = subprocess.run(WRAPPER + [LISTER], input="".join(c.record() for c in cases),
                         stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout
    got = out.splitlines()
    if len(got) != len(cases):
        raise RuntimeError("recurrence-list answered %d of %d records" % (len(got), len(cases)))
    stats = collections.Counter()
    failures = []
    for case, line in zip(cases, got):
        freq = case.rules[0].split("FREQ=")[1].split(";")[0]
        expected, corrections = rc.dateutil_line(case)
        for c in corrections:
            stats["corrected " + c] += 1
        for name in PARTS:
            if any(name + "=" in r for r in case.rules):
                stats["part " + name] += 1
        for what in ("RDATE", "EXDATE", "EXRULE"):
            if any(l.startswith(what) for l in case.lines()):
                stats["part " + what] += 1
        stats["form " + case.form] += 1
        if case.start is not None:
            stats["part start moment"] += 1
        if expected.startswith("! dateutil"):
            stats["dateutil cannot answer: " + expected[len("! dateutil: "):][:70]] += 1
            continue
        stats["compared " + freq] += 1
        if gave_up(expected, line):
            stats["ended at the bound where dateutil finds nothing more"] += 1
            continue
        if not rc.same(expected, line):
            stats["failed " + freq] += 1
            failures.append((freq, case.record().rstrip("\n"), expected, line))
    return stats, failures


def main():
    stats, failures = rc.run_chunks(chunk, CASES, CHUNK)

    print("1..%d" % (len(rc.FREQS) + 1))
    number = 0
    for freq in rc.FREQS:
        number += 1
        compared = stats["compared " + freq]
        failed = stats["failed " + freq]
        ok = compared > 0 and failed == 0
        print("%s %d - %s: %d rules, %d differ" % ("ok" if ok else "not ok", number, freq,
                                                   compared, failed))
        for record, expected, line in failures[freq][:SHOWN]:
            print("# case:")
            for l in record.splitlines():
                print("#   " + l)
            print("# dateutil: " + expected)
            print("# library:  " + line)
    number += 1
    missing = [p for p in PARTS + ("RDATE", "EXDATE", "EXRULE", "start moment")
               if stats["part " + p] == 0]
    print("%s %d - every part in some case%s" % ("not ok" if missing else "ok", number,
                                                 ": none with " + ", ".join(missing)
                                                 if missing else ""))
    for key in sorted(stats):
        if not key.startswith(("compared", "failed")):
            print("# %s: %d" % (key, stats[key]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
