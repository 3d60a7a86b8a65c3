#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""python-dateutil's rrule on the rules of bench-recurrence, timed as that
benchmark times the library: a rule made from its text and BATCH
occurrences walked ("walk"), against the rule only made ("make"); the cost
of one occurrence is (walk - make) / BATCH. Medians of 5 repetitions.

Prints two lines per rule: "KEY NS_PER_OCCURRENCE NS_TO_MAKE", and
"list KEY OCCURRENCE,..." with the BATCH occurrences in the basic form.
Usage: bench-recurrence-dateutil.py BATCH KEY DTSTART RRULE [KEY DTSTART RRULE...]
"""
import itertools
import statistics
import sys
import timeit

try:
    from dateutil import rrule
except ImportError:
    sys.exit("python3-dateutil is not installed")


def per_call(fn, seconds=0.2):
    """Seconds per call of fn: the median of 5 runs of about 'seconds' each."""
    n = 1
    while timeit.timeit(fn, number=n) < seconds / 10:
        n *= 4
    times = timeit.repeat(fn, number=n, repeat=5)
    return statistics.median(times) / n


def main():
    batch = int(sys.argv[1])
    args = sys.argv[2:]
    for i in range(0, len(args) - 2, 3):
        key, dtstart, rule = args[i:i + 3]
        text = "DTSTART:%s\nRRULE:%s" % (dtstart, rule)

        def make():
            return rrule.rrulestr(text)

        def walk():
            return list(itertools.islice(rrule.rrulestr(text), batch))

        got = walk()
        print("list %s %s" % (key, ",".join(dt.strftime("%Y%m%dT%H%M%S") for dt in got)))
        made = per_call(make)
        walked = per_call(walk)
        print("%s %.1f %.1f" % (key, (walked - made) / batch * 1e9, made * 1e9))
        sys.stdout.flush()


main()
