#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""When a schedule rings in a time zone, held against Python's zoneinfo
(the zone files of the system) and python-dateutil's rrule; TAP output.

  table      for each zone of ZONES and Europe/Dublin: the offset on both
             sides of every change from 1970 to 2100 and in January and July
             of years up to 9999 (date_time_new_from_instant ()), and
             around every change of the years in YEARS a rule of each
             frequency, a DATE and a UTC one, with times in, before and
             after the skipped and the repeated hour
  generated  N (default 3000, a tenth with SEV_TEST_LIGHT set) random rules
             at random instants from 1970 to 2100 in the zones of ZONES and
             MORE_ZONES (the suite 'long')

The expected instants: dateutil's occurrences (DTSTART added as an RDATE,
as RFC 5545 counts it), each read with zoneinfo at fold=0, which is the
reading of RFC 5545 section 3.3.5 (the first instant of a repeated hour,
the offset before a gap), sorted by instant and then by wall-clock time,
an instant once.

Usage: test-instant-zoneinfo.py INSTANT_LIST table|generated [N]
MESON_EXE_WRAPPER, set by meson on a cross build, runs the lister.
"""
import calendar
import datetime as dt
import os
import random
import shlex
import subprocess
import sys

try:
    import zoneinfo
    from dateutil import rrule
except ImportError as e:
    print("1..0 # SKIP %s" % e)
    sys.exit(0)

LISTER = sys.argv[1]
MODE = sys.argv[2]
WRAPPER = shlex.split(os.environ.get("MESON_EXE_WRAPPER", ""))
ZONES = ("America/New_York", "Europe/Berlin", "Australia/Sydney", "Asia/Kolkata",
         "America/Sao_Paulo", "Pacific/Chatham", "UTC")
# more kinds of change: 30 minutes, 2 hours, a negative one, a whole day
MORE_ZONES = ("Europe/London", "America/Santiago", "Asia/Tehran", "Europe/Dublin",
              "Australia/Lord_Howe", "America/St_Johns", "Antarctica/Troll",
              "Pacific/Apia", "Africa/Casablanca", "Europe/Moscow")
YEARS = (1975, 1996, 2026, 2037, 2038, 2040, 2069, 2100)
# where GLib 2.74 is wrong: winter time west of standard time from 2038,
# and no changes after 2999 (the library reads the zone file's own rule)
TABLE_ZONES = ZONES + ("Europe/Dublin",)
FAR_YEARS = (2500, 2999, 3000, 3001, 5000, 9999)
FIRST, END = 0, calendar.timegm((2101, 1, 1, 0, 0, 0))
UTC = dt.timezone.utc
SHOWN = 5

try:
    for name in ZONES + MORE_ZONES:
        zoneinfo.ZoneInfo(name)
except zoneinfo.ZoneInfoNotFoundError as e:
    print("1..0 # SKIP no zone files (Debian's tzdata): %s" % e)
    sys.exit(0)


def offset(zone, t):
    return int(dt.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def transitions(name, first=FIRST, end=END):
    """(T, offset before, offset from T on) of every change in [first, end)."""
    zone = zoneinfo.ZoneInfo(name)
    out = []
    t, o = first, offset(zone, first)
    while t < end:
        n = min(t + 7 * 86400, end)
        if offset(zone, n) == o:
            t = n
            continue
        lo, hi = t, n
        while hi - lo > 1:
            mid = (lo + hi) // 2
            lo, hi = (mid, hi) if offset(zone, mid) == o else (lo, mid)
        out.append((hi, o, offset(zone, hi)))
        t, o = hi, offset(zone, hi)
    return out


def naive(t):
    return dt.datetime.fromtimestamp(t, UTC).replace(tzinfo=None)


def basic(d, form):
    if form == "date":
        return d.strftime("%Y%m%d")
    return d.strftime("%Y%m%dT%H%M%S") + ("Z" if form == "utc" else "")


def instant(d, form, zone):
    if form == "utc":
        return calendar.timegm(d.timetuple())
    return int(d.replace(tzinfo=zone, fold=0).timestamp())


def expected(zone_name, form, dtstart, rule, start, count):
    """The first COUNT instants at or after START: 'instant=occurrence'."""
    zone = zoneinfo.ZoneInfo(zone_name)
    rs = rrule.rruleset()
    rs.rrule(rrule.rrulestr(rule, dtstart=dtstart))
    rs.rdate(dtstart)
    # wall-clock times at least a day before START's, and 16 hours (more
    # than any offset) past the last instant that is kept
    lo = naive(start) - dt.timedelta(days=2)
    got = []
    for i, d in enumerate(rs.xafter(lo, inc=True)):
        if d.year > 9999:
            break
        t = instant(d, form, zone)
        if t >= start:
            got.append((t, d))
        if i % 64 == 63 or len(got) > 4 * count:
            kept = sorted(got)[:count]
            if len(kept) == count and calendar.timegm(d.timetuple()) - 16 * 3600 > kept[-1][0]:
                break
    out, last = [], None
    for t, d in sorted(got):
        if t != last:
            out.append("%d=%s" % (t, basic(d, "date" if form == "date" else "local")))
            last = t
    return " ".join(out[:count])


def question(zone, form, dtstart, rule, start, count):
    text = "DTSTART:%s|RRULE:%s" % (basic(dtstart, form), rule)
    return "ring %s %d %d %s" % (zone, start, count, text)


def ask(questions, env=None):
    proc = subprocess.run(WRAPPER + [LISTER], input="".join(q + "\n" for q in questions),
                          capture_output=True, text=True, env=env, check=False)
    if proc.returncode != 0:
        print("Bail out! instant-list failed: %s" % proc.stderr.strip())
        sys.exit(1)
    return proc.stdout.splitlines()


def around(name, change):
    """Cases around one change: (form, dtstart, rule, start, count)."""
    t, before, after = change
    wall = naive(t + before)          # the clock when it changes
    gap = after - before              # > 0: skipped, < 0: repeated
    inside = wall + dt.timedelta(seconds=abs(gap) // 2)
    beside = [wall - dt.timedelta(minutes=1), wall,
              wall + dt.timedelta(seconds=abs(gap)), inside]
    hours = ",".join(sorted({str(b.hour) for b in beside}, key=int))
    minutes = ",".join(sorted({str(b.minute) for b in beside}, key=int))
    day = wall.replace(hour=0, minute=0, second=0)
    wd = rrule.weekday(wall.weekday())
    nth = (wall.day - 1) // 7 + 1
    at = "BYHOUR=%d;BYMINUTE=%d" % (inside.hour, inside.minute)
    yield "local", wall - dt.timedelta(hours=2), "FREQ=MINUTELY;INTERVAL=15", t - 3 * 3600, 24
    yield ("local", day - dt.timedelta(days=3),
           "FREQ=DAILY;BYHOUR=%s;BYMINUTE=%s" % (hours, minutes), t - 2 * 86400, 40)
    yield "local", wall - dt.timedelta(minutes=40), "FREQ=SECONDLY;INTERVAL=97", t - 3600, 120
    yield "local", wall - dt.timedelta(hours=5), "FREQ=HOURLY;BYMINUTE=0,%d" % inside.minute, \
        t - 6 * 3600, 16
    yield "local", inside - dt.timedelta(weeks=3), "FREQ=WEEKLY;BYDAY=%s" % wd, t - 22 * 86400, 5
    yield ("local", day.replace(day=1, month=1), "FREQ=MONTHLY;BYDAY=%d%s;%s" % (nth, wd, at),
           t - 100 * 86400, 6)
    yield ("local", day.replace(day=1, month=1) - dt.timedelta(days=400),
           "FREQ=YEARLY;BYMONTH=%d;BYMONTHDAY=%d;%s" % (wall.month, wall.day, at),
           t - 400 * 86400, 3)
    yield "date", day - dt.timedelta(days=3), "FREQ=DAILY", t - 2 * 86400, 5
    yield "utc", naive(t) - dt.timedelta(hours=3), "FREQ=HOURLY;INTERVAL=1", t - 2 * 3600, 6


def compare(questions, expect, lines, label, shown):
    bad = 0
    for q, e, g in zip(questions, expect, lines):
        if e != g:
            bad += 1
            if bad <= shown:
                print("# %s\n#   expected %s\n#   got      %s" % (q, e, g))
    return bad


def table():
    plan = []
    for name in TABLE_ZONES:
        changes = transitions(name)
        zone = zoneinfo.ZoneInfo(name)
        qs, ex = [], []
        for t, before, after in changes:
            for at in (t - 1, t):
                qs.append("local %s %d" % (name, at))
                ex.append(naive(at + offset(zone, at)).strftime("%Y%m%dT%H%M%S"))
        # instants past 2038 and in 2100 without a change too
        far = [calendar.timegm((y, m, 1, 12, 0, 0)) for y in FAR_YEARS for m in (1, 7)]
        for at in [2**31 - 1, 2**31, calendar.timegm((2100, 7, 1, 12, 0, 0)), END - 1] + far:
            qs.append("local %s %d" % (name, at))
            ex.append(naive(at + offset(zone, at)).strftime("%Y%m%dT%H%M%S"))
        plan.append(("offsets in %s: %d changes 1970-2100, years to 9999" % (name, len(changes)),
                     qs, ex, None))
        qs, ex = [], []
        chosen = [c for c in changes if naive(c[0]).year in YEARS] or \
            [(calendar.timegm((y, 6, 1, 0, 0, 0)), 0, 0) for y in YEARS]
        for change in chosen:
            for form, start_dt, rule, start, count in around(name, change):
                qs.append(question(name, form, start_dt, rule, start, count))
                ex.append(expected(name, form, start_dt, rule, start, count))
        plan.append(("clock changes of %s in %s: %d cases"
                     % (name, ",".join(map(str, YEARS)), len(qs)), qs, ex, None))
        if name == "America/New_York":
            local = [q.replace("ring %s " % name, "ring - ", 1) for q in qs]
            env = dict(os.environ, TZ=name)
            plan.append(("the same with the local zone, TZ=%s" % name, local, ex, env))
    plan.append(("an unknown zone is refused", ["ring Mars/Olympus_Mons 0 1 x"],
                 ["! unknown zone"], None))
    return plan


def generated(n):
    rnd = random.Random(20261226)
    freqs = (("SECONDLY", 60, 600), ("MINUTELY", 1, 90), ("HOURLY", 1, 5),
             ("DAILY", 1, 3), ("WEEKLY", 1, 2), ("MONTHLY", 1, 2), ("YEARLY", 1, 1))
    by_zone = {}
    for _ in range(n):
        name = rnd.choice(ZONES + MORE_ZONES)
        freq, lo, hi = rnd.choice(freqs)
        form = rnd.choice(("local", "local", "local", "date", "utc"))
        if form == "date" and freq in ("SECONDLY", "MINUTELY", "HOURLY"):
            freq, lo, hi = "DAILY", 1, 3
        rule = "FREQ=%s;INTERVAL=%d" % (freq, rnd.randint(lo, hi))
        if form != "date" and freq in ("DAILY", "WEEKLY", "MONTHLY", "YEARLY"):
            rule += ";BYHOUR=%s;BYMINUTE=%d" % (
                ",".join(map(str, sorted(rnd.sample(range(24), rnd.randint(1, 3))))),
                rnd.choice((0, 15, 30, 45, 59)))
        if freq == "MONTHLY" and rnd.random() < 0.5:
            rule += ";BYDAY=%d%s" % (rnd.choice((1, 2, -1)), rnd.choice(("SU", "SA", "FR")))
        start = rnd.randrange(FIRST, END - 2 * 366 * 86400)
        dtstart = naive(start - rnd.randrange(0, 40 * 86400))
        if form == "date":
            dtstart = dtstart.replace(hour=0, minute=0, second=0)
        q = question(name, form, dtstart, rule, start, 20)
        by_zone.setdefault(name, ([], []))
        by_zone[name][0].append(q)
        by_zone[name][1].append(expected(name, form, dtstart, rule, start, 20))
    return [("%d generated rules in %s" % (len(qs), name), qs, ex, None)
            for name, (qs, ex) in sorted(by_zone.items())]


if MODE == "table":
    plan = table()
else:
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    plan = generated(n // 10 if os.environ.get("SEV_TEST_LIGHT") else n)
print("1..%d" % len(plan))
for i, (label, qs, ex, env) in enumerate(plan, 1):
    bad = compare(qs, ex, ask(qs, env), label, SHOWN)
    print("%s %d - %s%s" % ("not ok" if bad else "ok", i, label,
                             " (%d differ)" % bad if bad else ""))
