#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The library's occurrences held against libical's recurrence iterator, a
second calendar beside python-dateutil, TAP output.

The cases are those on which both calendars follow RFC 5545: a DTSTART and
one RRULE that matches it (recurrence_cases.py, only_rule), of every
frequency, from 1970 to 2036, without what libical (3.0) gets wrong or
cannot do, which libical_follows_rfc() leaves out. Each departure with the
RFC 5545 text that decides it:
- BYSETPOS in a WEEKLY rule is ignored. 3.3.10: "BYSETPOS operates on a set
  of recurrence instances in one interval of the recurrence rule. For
  example, in a WEEKLY rule, the interval would be one week".
- FREQ=YEARLY with BYMONTHDAY and no BYMONTH keeps to DTSTART's month; the
  table of 3.3.10 has BYMONTHDAY "Expand" for YEARLY (every month's days).
- The values a BYHOUR, BYMINUTE or BYSECOND list expands to come in the
  order of the list, not in time order; the recurrence set is a set of
  times (3.8.5.3). The cases give those lists in ascending order.
- UNTIL before DTSTART leaves DTSTART out. 3.8.5.3: "The "DTSTART" property
  defines the first instance in the recurrence set."
- Sub-daily rules with BYHOUR, BYMINUTE or BYSECOND: INTERVAL is ignored
  (3.3.10: INTERVAL is "at which intervals the recurrence rule repeats")
  and DTSTART comes twice (3.8.5.3: "only one recurrence is considered").
- A WEEKLY rule with INTERVAL over 1 and WKST other than MO or SU puts its
  weeks in the wrong place; 3.3.10: WKST "is significant when a WEEKLY
  "RRULE" has an interval greater than 1".
- BYWEEKNO: days of week 1, 52 or 53 of the next or last year are put in
  the wrong year or given on other weekdays than BYDAY names, negative
  weeks, WKST other than MO, BYWEEKNO without BYDAY or with INTERVAL fail an
  assertion inside libical or give wrong weeks (3.3.10: weeks "according to
  week numbering as defined in [ISO.8601.2004]"; a YEARLY set is the
  year's).
- BYSETPOS over a BYMONTHDAY list whose positive and negative values name
  the same day counts that day twice (3.8.5.3: "Duplicate instances are
  ignored").
- No answer at all (no iterator, or a loop that does not end): YEARLY with
  BYYEARDAY and BYMONTH, or BYWEEKNO and BYYEARDAY (allowed by the table of
  3.3.10); sub-daily rules with BYSETPOS or BYYEARDAY, DAILY or finer with
  a negative BYMONTHDAY, BYSETPOS beside BYHOUR, BYMINUTE or BYSECOND,
  BYSECOND=60 (3.3.10: "Valid values are 0 to 60").
Each case is listed by tests/recurrence-list, tests/recurrence-libical and
dateutil (corrected as recurrence_cases.py says); a difference between the
library and libical fails, and so does one between libical and dateutil,
which would mean a case outside the set where both are right.

Usage: test-recurrence-libical.py RECURRENCE_LIST RECURRENCE_LIBICAL [CASES]
CASES defaults to 20000, a tenth of it with SEV_TEST_LIGHT set.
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

LISTER, LIBICAL = sys.argv[1], sys.argv[2]
CASES = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
if os.environ.get("SEV_TEST_LIGHT"):
    CASES //= 10
WRAPPER = shlex.split(os.environ.get("MESON_EXE_WRAPPER", ""))
CHUNK = 500
SEED = 5545
SHOWN = 10


def libical_follows_rfc(rule):
    """Whether the rule is outside libical's departures listed above."""
    parts = dict(p.split("=", 1) for p in rule.split(";"))
    freq = parts["FREQ"]
    has = parts.__contains__
    values = {k: v.split(",") for k, v in parts.items()}
    if freq == "WEEKLY" and has("BYSETPOS"):
        return False
    if freq == "YEARLY" and has("BYMONTHDAY") and not has("BYMONTH"):
        return False
    if "60" in values.get("BYSECOND", ()):
        return False
    if freq in rc.SUB_DAILY and (has("BYSETPOS") or has("BYYEARDAY")):
        return False
    if freq in rc.SUB_DAILY + ("DAILY",) and any(v.startswith("-")
                                                for v in values.get("BYMONTHDAY", ())):
        return False
    if has("BYSETPOS") and (has("BYHOUR") or has("BYMINUTE") or has("BYSECOND")
                            or has("BYWEEKNO")):
        return False
    if freq in rc.SUB_DAILY and (has("BYHOUR") or has("BYMINUTE") or has("BYSECOND")):
        return False
    if freq == "YEARLY" and has("BYYEARDAY") and has("BYMONTH"):
        return False
    if has("BYWEEKNO") and (any(v.startswith("-") or v in ("1", "52", "53")
                                for v in values["BYWEEKNO"])
                            or parts.get("WKST", "MO") != "MO" or not has("BYDAY")
                            or has("BYYEARDAY") or parts.get("INTERVAL", "1") != "1"):
        return False
    if freq == "WEEKLY" and parts.get("WKST", "MO") not in ("MO", "SU"):
        return False
    if has("BYSETPOS") and any(v.startswith("-") for v in values.get("BYMONTHDAY", ())):
        return False
    return True


def in_order(rule):
    """The rule with the values of its time lists in ascending order, which
    is the order in which libical gives the instances they expand to."""
    parts = []
    for part in rule.split(";"):
        name, _, value = part.partition("=")
        if name in ("BYHOUR", "BYMINUTE", "BYSECOND"):
            value = ",".join(sorted(value.split(","), key=int))
        parts.append(name + "=" + value)
    return ";".join(parts)


def cases(index, n):
    """n cases and dateutil's answers. libical walks on until it finds an
    instance after the end, for ever if there is none: only cases whose
    answer is exact are kept (the limit reached, or the rule's end)."""
    gen = rc.Generator(SEED + index)
    found = []
    while len(found) < n:
        case = gen.case(year=gen.rnd.randint(1970, 2036), only_rule=True)
        if case is None or not libical_follows_rfc(case.rules[0]):
            continue
        until = re.search("UNTIL=([0-9T]+)", case.rules[0])
        if until and rc.parse_basic(until.group(1)) < case.dtstart:
            continue
        case.rules[0] = in_order(case.rules[0])
        expected, _ = rc.dateutil_line(case)
        if expected.endswith(("+", ".")) and not expected.startswith("!"):
            found.append((case, expected))
    return found


def run(program, records):
    return subprocess.run(WRAPPER + [program], input=records, stdout=subprocess.PIPE,
                          universal_newlines=True, check=True).stdout.splitlines()


def chunk(index):
    n = min(CHUNK, CASES - index * CHUNK)
    batch = cases(index, n)
    records = "".join(c.record() for c, _ in batch)
    ours, theirs = run(LISTER, records), run(LIBICAL, records)
    stats = collections.Counter()
    failures = []
    for (case, expected), mine, libical in zip(batch, ours, theirs):
        freq = re.search("FREQ=([A-Z]+)", case.rules[0]).group(1)
        stats["compared " + freq] += 1
        if mine != libical:
            stats["library " + freq] += 1
            failures.append(("library", case.record().rstrip("\n"), libical, mine))
        if not rc.same(expected, libical):
            stats["dateutil " + freq] += 1
            failures.append(("dateutil", case.record().rstrip("\n"), expected, libical))
    return stats, failures


def main():
    stats, failures = rc.run_chunks(chunk, CASES, CHUNK)

    print("1..%d" % (len(rc.FREQS) + 1))
    for number, freq in enumerate(rc.FREQS, 1):
        compared, failed = stats["compared " + freq], stats["library " + freq]
        print("%s %d - %s: library and libical agree on %d of %d rules"
              % ("ok" if compared and not failed else "not ok", number, freq,
                 compared - failed, compared))
    for record, libical, mine in failures["library"][:SHOWN]:
        print("# case:\n#   " + record.replace("\n", "\n#   "))
        print("# libical: " + libical)
        print("# library: " + mine)
    disagreements = sum(stats["dateutil " + f] for f in rc.FREQS)
    print("%s %d - libical and dateutil agree on every case (%d differ)"
          % ("not ok" if disagreements else "ok", len(rc.FREQS) + 1, disagreements))
    for record, expected, libical in failures["dateutil"][:SHOWN]:
        print("# case:\n#   " + record.replace("\n", "\n#   "))
        print("# dateutil: " + expected)
        print("# libical:  " + libical)
    return 0


if __name__ == "__main__":
    sys.exit(main())
