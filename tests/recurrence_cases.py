# SPDX-License-Identifier: LGPL-2.1-or-later
"""Generated recurrences and python-dateutil's answer for them.

The generated comparisons (test-recurrence-dateutil.py, test-recurrence-
libical.py) and the script that writes the cross build's sample
(gen-recurrence-sample.py) share this module. A case is a VEVENT text
(DTSTART, RRULE lines, sometimes RDATE, EXDATE and EXRULE lines), a limit on
the number of occurrences, a start moment and an end: the comparison is of
the first LIMIT occurrences at or after START and not after END. Its record,
as tests/recurrence-list.c reads it, is the line "LIMIT START END" followed
by the content lines; the answer is one line as recurrence-list.h writes it.

dateutil's answer is corrected where dateutil departs from RFC 5545:
- a DTSTART that a rule does not match: dateutil leaves it out and does not
  count it towards COUNT. RFC 5545, 3.3.10: "The "DTSTART" property value
  always counts as the first occurrence"; 3.8.5.3: "The "DTSTART" property
  defines the first instance in the recurrence set" (the set of a DTSTART
  that is "not synchronized with the recurrence rule is undefined" there,
  and the library's header defines it so). DTSTART is added to the set and
  the rule's COUNT lowered by one.
- BYSECOND=60: dateutil fails on it (datetime has no second 60); RFC 5545,
  3.3.10: instances on an invalid date or at a nonexistent local time "MUST
  be ignored and MUST NOT be counted", and the library's calendar has no
  leap second, so the value 60 is left out of the list (and a list of 60
  alone yields no instance).
- a rule whose INTERVAL never reaches its BYHOUR, BYMINUTE or BYSECOND
  values: dateutil refuses it (EMPTY below); by 3.3.10 it simply has no
  instance, so the set is DTSTART's.
- the week numbers of the days at either end of a year, which belong to a
  week of the year before or after (_mend_week_numbers()).
- the first week of a WEEKLY rule with BYSETPOS, which dateutil begins on
  DTSTART's day (_from_dtstart()).
- RDATE;VALUE=PERIOD, which dateutil does not read, is given to it as its
  start, as the library reads it (3.8.5.2 gives a PERIOD's start as the
  instance).
- dateutil treats a UTC DATE-TIME and a floating one alike once the "Z" is
  gone: a UTC schedule is compared with the "Z" removed from every value.
dateutil cannot answer near the end of 9999 ("year 10000 is out of range"):
those few cases are counted, not compared. It also ends at its last year
without an instance to stop it; a stand-in for the datetime module in
dateutil.rrule moves that year to the end of the comparison, so a rule that
matches nothing costs years, not millennia.
"""
import calendar
import collections
import datetime
import inspect
import multiprocessing
import os
import random
import textwrap
import warnings

from dateutil import rrule as du

FREQS = ("SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY")
SUB_DAILY = FREQS[:3]
WEEKDAYS = ("MO", "TU", "WE", "TH", "FR", "SA", "SU")
UNIT = {"SECONDLY": 1, "MINUTELY": 60, "HOURLY": 3600, "DAILY": 86400, "WEEKLY": 7 * 86400,
        "MONTHLY": 31 * 86400, "YEARLY": 366 * 86400}
LAST = datetime.datetime(9999, 12, 31, 23, 59, 59)

warnings.simplefilter("ignore", DeprecationWarning)  # COUNT with UNTIL, used below


class _Years:
    """The datetime module as dateutil.rrule sees it, with MAXYEAR set to the
    last year that a comparison looks at."""

    def __init__(self):
        self.MAXYEAR = datetime.MAXYEAR

    def __getattr__(self, name):
        return getattr(datetime, name)


_YEARS = _Years()
du.datetime = _YEARS


def after(moment, delta):
    """moment + delta, or the last moment of the calendar."""
    return moment + delta if LAST - moment > delta else LAST


def basic(dt, form):
    """The basic iCalendar form of a moment in a schedule's form."""
    if form == "date":
        return "%04d%02d%02d" % (dt.year, dt.month, dt.day)
    text = "%04d%02d%02dT%02d%02d%02d" % (dt.year, dt.month, dt.day, dt.hour, dt.minute,
                                          dt.second)
    return text + ("Z" if form == "utc" else "")


def parse_basic(text):
    text = text.rstrip("Z")
    if len(text) == 8:
        return datetime.datetime(int(text[0:4]), int(text[4:6]), int(text[6:8]))
    return datetime.datetime(int(text[0:4]), int(text[4:6]), int(text[6:8]),
                             int(text[9:11]), int(text[11:13]), int(text[13:15]))


class Case:
    """One VEVENT text and the span of its occurrences to compare."""

    def __init__(self, form, dtstart, dtstart_line, rules, limit, start=None, end=LAST,
                 rdates=(), exdates=(), exrules=(), rdate_lines=(), exdate_lines=()):
        self.form = form
        self.dtstart = dtstart
        self.dtstart_line = dtstart_line
        self.rules = list(rules)  # RRULE values
        self.exrules = list(exrules)  # EXRULE values
        self.rdates = list(rdates)  # moments the RDATE lines give
        self.exdates = list(exdates)  # moments the EXDATE lines give
        self.rdate_lines = list(rdate_lines)
        self.exdate_lines = list(exdate_lines)
        self.limit = limit
        self.start = start
        self.end = min(end, LAST)

    def lines(self):
        return ([self.dtstart_line] + ["RRULE:" + r for r in self.rules] + self.rdate_lines
                + ["EXRULE:" + r for r in self.exrules] + self.exdate_lines)

    def text(self):
        return "\r\n".join(self.lines())

    def head(self):
        start = "-"
        if self.start is not None:
            # a DATE schedule's start may have a time of day
            timed = self.form == "date" and self.start.time() != datetime.time()
            start = basic(self.start, "local" if timed else self.form)
        return "%d %s %s" % (self.limit, start, basic(self.end, self.form))

    def record(self):
        return "\n".join([self.head()] + self.lines()) + "\n\n"


# dateutil's answer ----------------------------------------------------------

# dateutil refuses a rule that can never reach its BYHOUR, BYMINUTE or
# BYSECOND values (HOURLY;INTERVAL=2 from an even hour with BYHOUR=3): RFC
# 5545 gives such a rule no instance but DTSTART.
EMPTY = ("Invalid rrule byxxx generates an empty set.",
         "Invalid combination of interval and byhour resulting in empty rule.",
         "Invalid combination of interval, byhour and byminute resulting in empty rule.")


def _rule(value, dtstart, corrections):
    """A dateutil rule for an RRULE or EXRULE value, with BYSECOND=60 left out;
    None for a rule that yields nothing then."""
    parts = []
    for part in value.replace("Z", "").split(";"):
        name, _, v = part.partition("=")
        if name == "BYSECOND" and "60" in v.split(","):
            corrections.add("second-60")
            v = ",".join(x for x in v.split(",") if x != "60")
            if not v:
                return None
        parts.append(name + "=" + v)
    try:
        return du.rrulestr(";".join(parts), dtstart=dtstart)
    except ValueError as e:
        if str(e) not in EMPTY:
            raise
        corrections.add("empty-rule")
        return None


def first_instance(value, dtstart):
    """The first instance of a rule from dtstart within a few years, with no
    COUNT or UNTIL; None when there is none or dateutil cannot say."""
    try:
        rule = _rule(value, dtstart, set())
        if rule is None:
            return None
        _YEARS.MAXYEAR = min(dtstart.year + 4, datetime.MAXYEAR)
        return next(iter(rule.replace(count=None, until=None)), None)
    except (ValueError, OverflowError):
        return None
    finally:
        _YEARS.MAXYEAR = datetime.MAXYEAR


def _week_count(year, wkst):
    """The number of weeks of a year, weeks starting on wkst (0 is Monday)."""
    first = datetime.date(year, 1, 1).weekday()
    before = (7 - first + wkst) % 7  # days before the first week start
    days = 365 + calendar.isleap(year)
    days = days + (first - wkst) % 7 if before >= 4 else days - before
    return days // 7 + days % 7 // 4


def _mend_week_numbers():
    """Two mends of the week numbers that dateutil gives the days at either
    end of a year, which belong to a week of the year before or after (ISO
    8601, which BYWEEKNO follows; RFC 5545, 3.3.10):
    - it counts the weeks of the year before as 52 plus a remainder, which
      makes 53 of a year of 52 weeks that began on a Friday, so that 1 and 2
      January 1994 are in its week 53 of 1993; RFC 5545: "week 53 can only
      occur when Thursday is January 1 or if it is a leap year and Wednesday
      is January 1". The count is made as dateutil makes it for the year
      itself.
    - it marks the last days of a year that are in week 1 of the next year
      for BYWEEKNO=1 but not for the same week counted from the end
      (BYWEEKNO=-52 of a year of 52 weeks; its source says "TODO: Check
      -numweeks for next year"). Both are marked."""
    source = textwrap.dedent(inspect.getsource(du._iterinfo.rebuild))
    mends = (("lnumweeks = 52+(self.yearlen-no1wkst) % 7//4",
              "lnumweeks = _week_count(year - 1, rr._wkst)"),
             ("if 1 in rr._byweekno:",
              "if 1 in rr._byweekno or -_week_count(year + 1, rr._wkst) in rr._byweekno:"))
    # a dateutil without the statements has changed them: it is compared as
    # it is, and a fault left there shows as a difference
    if all(wrong not in source for wrong, _ in mends):
        return
    for wrong, right in mends:
        source = source.replace(wrong, right)
    scope = dict(vars(du), _week_count=_week_count)
    exec(compile(source, du.__file__, "exec"), scope)
    du._iterinfo.rebuild = scope["rebuild"]


_mend_week_numbers()


def _instances_to(rule, moment):
    """The rule's instances up to moment, with no COUNT."""
    _YEARS.MAXYEAR = min(moment.year + 1, datetime.MAXYEAR)
    return list(rule.replace(count=None, until=moment))


def _from_dtstart(value, dtstart, corrections):
    """The dateutil rule for a value, and whether it matches DTSTART.

    A WEEKLY rule with BYSETPOS from a DTSTART after the start of its week:
    dateutil's first set begins on DTSTART's day, where RFC 5545, 3.3.10,
    says "A set of recurrence instances starts at the beginning of the
    interval defined by the FREQ rule part"; the rule is then made from the
    start of that week, with DTSTART's weekday named when BYDAY is not given,
    and its COUNT raised by the instances before DTSTART."""
    rule = _rule(value, dtstart, corrections)
    if rule is None:
        return None, False
    back = (dtstart.weekday() - rule._wkst) % 7
    if rule._freq == du.WEEKLY and rule._bysetpos and back:
        corrections.add("weekly-setpos")
        if "BYDAY=" not in value:
            value += ";BYDAY=" + WEEKDAYS[dtstart.weekday()]
        rule = _rule(value, dtstart - datetime.timedelta(days=back), set())
        before = [i for i in _instances_to(rule, dtstart) if i < dtstart]
        if rule._count is not None:
            rule = rule.replace(count=rule._count + len(before))
    return rule, dtstart in _instances_to(rule, dtstart)


def _bounded(rule, end):
    until = rule._until if rule._until is not None and rule._until < end else end
    return rule.replace(until=until)


def dateutil_line(case):
    """dateutil's corrected answer for a case, as recurrence-list.h writes it,
    and the set of corrections it needed. A "!" line names what dateutil
    could not do."""
    corrections = set()
    dtstart = case.dtstart
    end = case.end
    try:
        rs = du.rruleset()
        rs.rdate(dtstart)
        finite = True
        for value in case.rules:
            rule, matches = _from_dtstart(value, dtstart, corrections)
            if rule is None:
                continue
            if not matches:
                corrections.add("dtstart-kept")
                if rule._count is not None:
                    corrections.add("dtstart-count")
                    if rule._count == 1:
                        continue
                    rule = rule.replace(count=rule._count - 1)
            if rule._count is None and (rule._until is None or rule._until > end):
                finite = False
            elif rule._count is not None and rule._until is None:
                _YEARS.MAXYEAR = min(end.year + 1, datetime.MAXYEAR)
                finite = finite and len(list(_bounded(rule, end))) == rule._count
            rs.rrule(_bounded(rule, end))
        for value in case.exrules:
            rule, _ = _from_dtstart(value, dtstart, corrections)
            if rule is not None:
                rs.exrule(_bounded(rule, end))
        for moment in case.rdates:
            rs.rdate(moment)
            finite = finite and moment <= end
        for moment in case.exdates:
            rs.exdate(moment)
        _YEARS.MAXYEAR = min(end.year + 1, datetime.MAXYEAR)
        got = []
        for dt in rs.xafter(case.start or dtstart, count=case.limit, inc=True):
            if dt > end:
                break
            got.append(basic(dt, case.form))
    except Exception as e:  # dateutil refuses with ValueError, TypeError...
        return "! dateutil: %s: %s" % (type(e).__name__, e), corrections
    finally:
        _YEARS.MAXYEAR = datetime.MAXYEAR
    if len(got) == case.limit:
        last = "+"
    elif finite or end >= LAST:
        last = "."
    else:
        last = "?"  # the window ends the comparison: either end is right
    return " ".join(got + [last]), corrections


def same(expected, got):
    """Whether the library's line is the expected one; an expected "?" stands
    for "." or "+"."""
    if expected.endswith("?"):
        return got[:-1] == expected[:-1] and got[-1:] in (".", "+")
    return got == expected


# generation -----------------------------------------------------------------

DAY_PARTS = ("BYMONTH", "BYWEEKNO", "BYYEARDAY", "BYMONTHDAY", "BYDAY")


class Generator:
    """Cases of every frequency and part, from a fixed seed.

    The cases keep clear of what costs dateutil a step for every second or
    minute it passes (it ends only at an instance after the end, or at its
    last year): a finer rule or EXRULE beside a coarser rule, BYSETPOS beyond
    the instances a period below WEEKLY has, a SECONDLY rule limited by hour
    or minute on days it skips, a start long after DTSTART for a sub-daily
    rule."""

    def __init__(self, seed):
        self.rnd = random.Random(seed)

    def pick(self, values, most=3):
        return self.rnd.sample(values, self.rnd.randint(1, min(most, len(values))))

    def signed(self, top, negative=0.25):
        v = self.rnd.randint(1, top)
        return -v if self.rnd.random() < negative else v

    def moment(self, form, year=None):
        r = self.rnd
        if year is None:
            x = r.random()
            if x < 0.70:
                year = r.randint(1970, 2035)
            elif x < 0.82:
                year = r.randint(2036, 2100)
            elif x < 0.90:
                year = r.randint(1583, 1969)
            elif x < 0.95:
                year = r.randint(9990, 9999)
            else:
                year = r.randint(2, 400)
        day = datetime.date(year, 1, 1) + datetime.timedelta(days=r.randint(0, 364))
        if form == "date":
            return datetime.datetime(day.year, day.month, day.day)
        if r.random() < 0.5:
            return datetime.datetime(day.year, day.month, day.day, r.choice((0, 7, 9, 12, 23)),
                                     r.choice((0, 0, 30, 59)), 0)
        return datetime.datetime(day.year, day.month, day.day, r.randint(0, 23),
                                 r.randint(0, 59), r.randint(0, 59))

    def weekday(self, ordinal_top):
        day = self.rnd.choice(WEEKDAYS)
        if ordinal_top:
            n = self.signed(ordinal_top, 0.4)
            return ("+" if n > 0 and self.rnd.random() < 0.2 else "") + str(n) + day
        return day

    def rule(self, freq, form, dtstart, span, simple=False, bounded=False):
        """An RRULE value of FREQ that the RFC allows with the start's form;
        simple: no BYxxx part; bounded: with COUNT or UNTIL."""
        r = self.rnd
        p = r.random
        sub_daily = freq in SUB_DAILY
        parts = []
        if p() < 0.4:
            parts.append(("INTERVAL", r.choice((1, 2, 2, 3, 3, 4, 5, 7, 10, 12, 15, 20, 90)
                                             if sub_daily else (1, 2, 2, 3, 3, 4, 5, 6, 8))))
        x = p()
        if x < 0.35 or (bounded and x < 0.6):
            parts.append(("COUNT", r.randint(1, 30)))
        elif x < 0.6 or bounded:
            until = after(dtstart, datetime.timedelta(seconds=int(span.total_seconds() * p() ** 2)))
            if p() < 0.03 and dtstart.year > 1:
                until = dtstart - datetime.timedelta(days=1)
            parts.append(("UNTIL", basic(until, form)))
        weekno = False
        if not simple:
            if p() < 0.25:
                months = self.pick(list(range(1, 13)))
                if sub_daily and p() < 0.7 and dtstart.month not in months:
                    months.append(dtstart.month)
                parts.append(("BYMONTH", ",".join(map(str, months))))
            if freq == "YEARLY" and p() < 0.25:
                weekno = True
                parts.append(("BYWEEKNO", ",".join(str(self.signed(53, 0.2))
                                                    for _ in range(r.randint(1, 3)))))
            if freq in ("SECONDLY", "MINUTELY", "HOURLY", "YEARLY") and p() < 0.15:
                parts.append(("BYYEARDAY", ",".join(str(self.signed(366, 0.3))
                                                     for _ in range(r.randint(1, 3)))))
            if freq != "WEEKLY" and p() < 0.25:
                days = [self.signed(31, 0.25) for _ in range(r.randint(1, 3))]
                if sub_daily and p() < 0.7:
                    days.append(dtstart.day)
                parts.append(("BYMONTHDAY", ",".join(map(str, dict.fromkeys(days)))))
            if p() < 0.35:
                top = 0
                if freq in ("MONTHLY", "YEARLY") and not weekno and p() < 0.5:
                    months = any(k == "BYMONTH" for k, _ in parts)
                    top = 5 if freq == "MONTHLY" or months or p() < 0.5 else 53
                days = list(dict.fromkeys(self.weekday(top) for _ in range(r.randint(1, 4))))
                parts.append(("BYDAY", ",".join(days)))
        if form != "date" and not simple:
            if p() < 0.2:
                hours = self.pick(list(range(24)))
                if freq == "SECONDLY" and dtstart.hour not in hours:
                    hours.append(dtstart.hour)
                parts.append(("BYHOUR", ",".join(map(str, sorted(hours)))))
            if p() < 0.2:
                minutes = self.pick(list(range(60)))
                if freq == "SECONDLY" and dtstart.minute not in minutes:
                    minutes.append(dtstart.minute)
                parts.append(("BYMINUTE", ",".join(map(str, minutes))))
            if p() < 0.15:
                seconds = self.pick(list(range(60)))
                if p() < 0.1:
                    seconds.append(60)
                parts.append(("BYSECOND", ",".join(map(str, seconds))))
            if freq == "SECONDLY" and any(k in ("BYHOUR", "BYMINUTE") for k, _ in parts):
                parts = [(k, v) for k, v in parts if k not in DAY_PARTS]
        if any(k.startswith("BY") for k, _ in parts) and p() < 0.2:
            positions = self.positions(freq, dict(parts))
            if positions:
                parts.append(("BYSETPOS", positions))
        if p() < 0.2:
            parts.append(("WKST", r.choice(WEEKDAYS)))
        r.shuffle(parts)
        first = [("FREQ", freq)]
        if p() < 0.1:
            parts.insert(r.randint(0, len(parts)), first.pop())
        return ";".join("%s=%s" % kv for kv in first + parts)

    def positions(self, freq, parts):
        """A BYSETPOS value for a rule: below WEEKLY within the instances that
        the time parts expand a period to (none for SECONDLY)."""
        r = self.rnd
        if freq == "SECONDLY":
            return None
        if freq in ("MINUTELY", "HOURLY", "DAILY"):
            expanding = {"MINUTELY": ("BYSECOND",), "HOURLY": ("BYMINUTE", "BYSECOND"),
                         "DAILY": ("BYHOUR", "BYMINUTE", "BYSECOND")}[freq]
            size = 1
            for name in expanding:
                size *= len(str(parts.get(name, "0")).split(","))
            return ",".join(str(self.signed(size, 0.4)) for _ in range(r.randint(1, 2)))
        return ",".join(str(self.signed(r.choice((3, 5, 10, 366)), 0.4))
                        for _ in range(r.randint(1, 2)))

    def case(self, freq=None, form=None, year=None, only_rule=False):
        """A case; with only_rule, DTSTART and one RRULE that matches it (or
        None when the rule has no instance near the start)."""
        r = self.rnd
        p = r.random
        if form is None:
            form = r.choice(("date", "local", "local", "utc"))
        if freq is None:
            freq = r.choice(FREQS[3:] if form == "date" else FREQS)
        dtstart = self.moment(form, year)
        span = datetime.timedelta(days={"SECONDLY": 2, "MINUTELY": 30, "HOURLY": 400,
                                        "DAILY": 3000, "WEEKLY": 6000, "MONTHLY": 20000,
                                        "YEARLY": 40000}[freq])
        # Other rules of the case are no finer than the first.
        coarser = FREQS[max(FREQS.index(freq), 3 if form == "date" else 0):]
        rules = [self.rule(freq, form, dtstart, span)]
        if p() < 0.06 and not only_rule:
            rules.append(self.rule(r.choice(coarser), form, dtstart, span))
        # Most of the time DTSTART is moved to the first instance of the first
        # rule, so that it matches.
        if only_rule:
            dtstart = first_instance(rules[0], dtstart)
            if dtstart is None:
                return None
        elif p() < 0.6:
            dtstart = first_instance(rules[0], dtstart) or dtstart
        if form == "date":
            dtstart_line = r.choice(("DTSTART;VALUE=DATE:", "DTSTART:")) + basic(dtstart, form)
        else:
            dtstart_line = r.choice(("DTSTART:", "DTSTART:", "DTSTART;VALUE=DATE-TIME:")) \
                + basic(dtstart, form)
        kw = {}
        if not only_rule:
            if p() < 0.15:
                kw["rdates"], kw["rdate_lines"] = self.dates(form, dtstart, freq, "RDATE")
            if p() < 0.15:
                kw["exdates"], kw["exdate_lines"] = self.dates(form, dtstart, freq, "EXDATE")
            if p() < 0.08:
                kw["exrules"] = [self.rule(r.choice(coarser), form, dtstart, span,
                                           simple=p() < 0.5, bounded=freq in SUB_DAILY)]
        start = None
        if p() < 0.3:
            offset = span.total_seconds() * p() ** 3 / 4
            if freq in SUB_DAILY:
                offset = min(offset, 300 * UNIT[freq])
            start = after(dtstart, datetime.timedelta(seconds=int(offset)))
            if form == "date" and p() < 0.5:
                start = start.replace(hour=0, minute=0, second=0)
        end = after(start or dtstart, span)
        return Case(form, dtstart, dtstart_line, rules, r.randint(1, 25), start, end, **kw)

    def dates(self, form, dtstart, freq, name):
        """RDATE or EXDATE values near the start, on one line or several."""
        r = self.rnd
        unit = datetime.timedelta(seconds=UNIT[freq] if form != "date" else 86400)
        moments = []
        for _ in range(r.randint(1, 4)):
            later = unit * r.randint(0, 12)
            if form != "date" and r.random() < 0.3:
                later += datetime.timedelta(seconds=r.randint(1, 3600))
            moments.append(after(dtstart, later))
        words = [basic(m, form) for m in moments]
        if form == "date":
            prefix = name + r.choice((";VALUE=DATE:", ":"))
        elif name == "RDATE" and r.random() < 0.3:
            # a PERIOD by its start and end or its start and a duration
            prefix = name + ";VALUE=PERIOD:"
            later = [basic(after(m, datetime.timedelta(hours=1)), form) for m in moments]
            words = [w + r.choice(("/PT1H", "/P1D", "/" + e)) for w, e in zip(words, later)]
        else:
            prefix = name + r.choice((":", ":", ";VALUE=DATE-TIME:"))
        if r.random() < 0.5:
            return moments, [prefix + ",".join(words)]
        return moments, [prefix + w for w in words]


def run_chunks(chunk, cases, size):
    """Runs chunk(index) for every SIZE of CASES on up to 8 processes and
    gathers what they give: the counters summed, and the failures by their
    first field (the frequency or the kind)."""
    try:
        workers = len(os.sched_getaffinity(0))
    except AttributeError:
        workers = os.cpu_count() or 1
    with multiprocessing.Pool(max(1, min(workers, 8))) as pool:
        results = pool.map(chunk, range((cases + size - 1) // size), chunksize=1)
    stats = collections.Counter()
    failures = collections.defaultdict(list)
    for counted, failed in results:
        stats.update(counted)
        for key, *rest in failed:
            failures[key].append(tuple(rest))
    return stats, failures
