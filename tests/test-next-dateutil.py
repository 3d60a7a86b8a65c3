#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""sev-tool next held against python-dateutil's rrule, TAP output.

Two sets: rules generated with a fixed seed, and the VEVENT blocks of the
corpus beside the checkout (../shared/corpus/vevent) that pass the library's
check. For each, `sev-tool next` lists the instances at or after a moment
and dateutil's rruleset (rrulestr with compatible=True, so that DTSTART is
the first instance, as RFC 5545 has it) lists the same span.

Where the two differ, RFC 5545 decides:
- DTSTART that a rule with COUNT does not match ("not synchronized"):
  RFC 5545 counts DTSTART as the first instance of COUNT, and so does the
  library; dateutil does not, and lists one instance of that rule more.
  dateutil is asked again with COUNT one less for each such RRULE (none
  left for COUNT=1), and must then agree. Listed.
- RDATE;VALUE=PERIOD, which RFC 5545 allows, dateutil cannot read. Listed.
Every other difference fails the test, and so does a corpus block that
next refuses for another reason than one of those RFC 5545 gives (an
UNTIL, RDATE or EXDATE in another form than DTSTART, an RRULE part that
is not in the grammar).

Usage: test-next-dateutil.py SEV_TOOL [CORPUS_DIR]
MESON_EXE_WRAPPER, set by meson on a cross build, runs the tool.
"""
import datetime
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile

try:
    from dateutil import rrule as du
except ImportError:
    print("1..0 # SKIP python3-dateutil is not installed")
    sys.exit(0)

TOOL = sys.argv[1]
CORPUS = sys.argv[2] if len(sys.argv) > 2 else None
WRAPPER = shlex.split(os.environ.get("MESON_EXE_WRAPPER", ""))
LIGHT = bool(WRAPPER) or os.environ.get("SEV_TEST_LIGHT")
WORK = tempfile.mkdtemp(prefix="sev-next-")

count = 0
failed = 0


def tap(ok, name, notes=()):
    global count, failed
    count += 1
    if not ok:
        failed += 1
    print(("ok" if ok else "not ok") + " %d - %s" % (count, name))
    for n in notes:
        print("# " + n)


def keyfile(text):
    """A schedule file holding the VEVENT text, with GLib's escapes."""
    v = text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")
    if v.startswith(" "):
        v = "\\s" + v[1:]
    return "[scheduled_event]\nschema=" + v + "\n"


def run(args):
    p = subprocess.run(WRAPPER + [TOOL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def tool_next(text, after, n):
    path = os.path.join(WORK, "case.sev")
    with open(path, "w", encoding="utf-8") as f:
        f.write(keyfile(text))
    status, out, err = run(["next", "--count", str(n), "--after", after, path])
    if status != 0:
        return None, err.strip()
    return [line.split("  ")[0] for line in out.splitlines()], None


def basic(dt, form):
    if form == "date":
        return dt.strftime("%Y%m%d")
    return dt.strftime("%Y%m%dT%H%M%S") + ("Z" if form == "utc" else "")


def parse_basic(text):
    z = text.endswith("Z")
    if len(text) == 8:
        return datetime.datetime.strptime(text, "%Y%m%d"), "date"
    dt = datetime.datetime.strptime(text.rstrip("Z"), "%Y%m%dT%H%M%S")
    if z:
        return dt.replace(tzinfo=datetime.timezone.utc), "utc"
    return dt, "local"


def unfold(text):
    return text.replace("\r\n ", "").replace("\r\n\t", "").replace("\n ", "").replace("\n\t", "")


RECURRENCE = ("DTSTART", "RRULE", "RDATE", "EXDATE", "EXRULE")


def recurrence_lines(text):
    lines = []
    for line in unfold(text).split("\n"):
        line = line.rstrip("\r")
        name = line.split(";", 1)[0].split(":", 1)[0].upper()
        if name in RECURRENCE and ":" in line:
            lines.append(line)
    return lines


def dateutil_next(text, after, n, lines=None):
    """The first n instances at or after 'after' (a basic form), or why
    dateutil cannot say; of 'lines' instead of those of 'text' if given."""
    try:
        lines = recurrence_lines(text) if lines is None else lines
        rs = du.rrulestr("\n".join(lines), forceset=True, compatible=True)
        start, form = parse_basic(after)
        got = []
        for dt in rs.xafter(start, count=n, inc=True):
            got.append(basic(dt, form))
        return got, None
    except Exception as e:  # dateutil refuses with ValueError, TypeError...
        return None, "%s: %s" % (type(e).__name__, e)


def counted_from_start(text):
    """The recurrence lines with COUNT made one less in each RRULE that does
    not match DTSTART (the line left out for COUNT=1): what dateutil needs
    to count DTSTART as the RFC does. None when every rule matches DTSTART
    or dateutil cannot read the rules."""
    lines = recurrence_lines(text)
    start = [l for l in lines if l.upper().startswith("DTSTART")]
    out = []
    changed = False
    try:
        for line in lines:
            name, _, value = line.partition(":")
            parts = value.split(";")
            counts = [p for p in parts if p.upper().startswith("COUNT=")]
            if name.upper() != "RRULE" or not counts:
                out.append(line)
                continue
            rule = du.rrulestr("\n".join(start + [line]), forceset=True)._rrule[0]
            if next(iter(rule.replace(count=None)), None) == rule._dtstart:
                out.append(line)
                continue
            changed = True
            count = int(counts[0].split("=", 1)[1])
            if count > 1:
                out.append(name + ":" + ";".join(
                    "COUNT=%d" % (count - 1) if p in counts else p for p in parts))
    except Exception:
        return None
    return out if changed else None


def compare(name, text, after, n, known, tool_result=None):
    """tool_result: what tool_next gave for these arguments, if it ran."""
    got, why = tool_result if tool_result is not None else tool_next(text, after, n)
    want, dwhy = dateutil_next(text, after, n)
    if got == want:
        return "same"
    notes = ["tool:     %s" % (why if got is None else " ".join(got)),
             "dateutil: %s" % (dwhy if want is None else " ".join(want))]
    reason = None
    corrected = counted_from_start(text)
    if dwhy is not None and "unsupported RDATE parm: VALUE=PERIOD" in dwhy:
        reason = "dateutil cannot read RDATE;VALUE=PERIOD"
    elif corrected is not None:
        want, dwhy = dateutil_next(text, after, n, corrected)
        notes.append("dateutil, COUNT counting DTSTART: %s"
                     % (dwhy if want is None else " ".join(want)))
        if got == want:
            reason = "DTSTART that a rule with COUNT does not match counts towards it"
    if reason is not None:
        known.append((name, reason, notes))
        return "known"
    known.append((name, "DIFFERENCE", notes))
    return "differ"


# What RFC 5545 forbids, by the library's message.
FORBIDDEN = ("must have the form of DTSTART", "is not a rule part", "names no frequency",
             "is no PERIOD")


# generated rules

WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]


def random_rule(rnd):
    """A VEVENT text with lines short enough for the library's check."""
    while True:
        text, after, n = random_text(rnd)
        if max(len(line) for line in text.split("\r\n")) < 76:
            return text, after, n


def random_text(rnd):
    freq = rnd.choice(["YEARLY", "MONTHLY", "MONTHLY", "WEEKLY", "WEEKLY", "DAILY", "DAILY",
                       "HOURLY", "MINUTELY"])
    form = rnd.choice(["local", "local", "utc", "date"]) if freq not in ("HOURLY", "MINUTELY") \
        else rnd.choice(["local", "utc"])
    start = datetime.datetime(2020, 1, 1) + datetime.timedelta(
        days=rnd.randrange(0, 3650), hours=rnd.randrange(0, 24), minutes=rnd.choice([0, 15, 30]))
    if form == "date":
        start = start.replace(hour=0, minute=0)
    parts = ["FREQ=" + freq]
    if rnd.random() < 0.4:
        parts.append("INTERVAL=%d" % rnd.randint(2, 4))
    if freq in ("MONTHLY", "YEARLY") and rnd.random() < 0.5:
        if rnd.random() < 0.5:
            parts.append("BYDAY=" + rnd.choice(["1", "2", "3", "-1", "-2"]) + rnd.choice(WEEKDAYS))
        else:
            parts.append("BYDAY=" + ",".join(rnd.sample(WEEKDAYS, rnd.randint(1, 5))))
            if rnd.random() < 0.6:
                parts.append("BYSETPOS=" + rnd.choice(["1", "-1", "2", "1,-1"]))
    elif freq in ("MONTHLY", "YEARLY") and rnd.random() < 0.5:
        parts.append("BYMONTHDAY=" + ",".join(str(d) for d in
                                              rnd.sample([1, 5, 15, 28, 29, 30, 31, -1, -2], 2)))
    elif freq == "WEEKLY" and rnd.random() < 0.7:
        parts.append("BYDAY=" + ",".join(rnd.sample(WEEKDAYS, rnd.randint(1, 4))))
        if rnd.random() < 0.3:
            parts.append("WKST=" + rnd.choice(["MO", "SU"]))
    elif freq == "DAILY" and rnd.random() < 0.3:
        parts.append("BYDAY=" + ",".join(rnd.sample(WEEKDAYS, rnd.randint(2, 5))))
    if freq == "YEARLY" and rnd.random() < 0.4:
        parts.append("BYMONTH=" + ",".join(str(m) for m in sorted(rnd.sample(range(1, 13), 2))))
    if freq in ("DAILY", "WEEKLY") and form != "date" and rnd.random() < 0.3:
        parts.append("BYHOUR=" + ",".join(str(h) for h in sorted(rnd.sample(range(24), 2))))
    if freq == "HOURLY" and rnd.random() < 0.4:
        parts.append("BYMINUTE=0,30")
    end = rnd.random()
    if end < 0.3:
        parts.append("COUNT=%d" % rnd.randint(1, 30))
    elif end < 0.6:
        until = start + datetime.timedelta(days=rnd.randrange(1, 800))
        parts.append("UNTIL=" + basic(until, form))
    text = "BEGIN:VEVENT\r\nDTSTART:%s\r\nRRULE:%s\r\n" % (basic(start, form), ";".join(parts))
    if rnd.random() < 0.2:
        text += "EXDATE:%s\r\n" % basic(start + datetime.timedelta(days=rnd.choice([1, 7, 14, 31])),
                                        form)
    if rnd.random() < 0.2:
        text += "RDATE:%s\r\n" % basic(start + datetime.timedelta(days=rnd.randrange(1, 90),
                                                                   hours=3), form)
    text += "END:VEVENT\r\n"
    after = start + datetime.timedelta(days=rnd.choice([-10, 0, 0, 3, 40, 400, 1200]),
                                       hours=rnd.randrange(0, 24))
    if form == "date":
        after = after.replace(hour=0)
    return text, basic(after, form), rnd.randint(3, 12)


def main():
    rnd = random.Random(5545)
    rounds = 60 if LIGHT else 400
    known = []
    results = {}
    for i in range(rounds):
        text, after, n = random_rule(rnd)
        r = compare("generated %d" % (i + 1), text, after, n, known)
        results[r] = results.get(r, 0) + 1
        if r == "differ":
            tap(False, "generated rule %d agrees with dateutil" % (i + 1),
                [text.replace("\r\n", " | ")] + known[-1][2])
    tap(results.get("differ", 0) == 0,
        "%d generated rules: %d as dateutil lists them, %d known differences"
        % (rounds, results.get("same", 0), results.get("known", 0)))

    vevent = os.path.join(CORPUS, "vevent") if CORPUS else None
    if vevent is None or not os.path.isdir(vevent):
        tap(True, "corpus # SKIP no VEVENT corpus beside the checkout")
    else:
        files = sorted(os.path.join(vevent, f) for f in os.listdir(vevent) if f.endswith(".ics"))
        status, out, err = run(["validate", "--vevent"] + files)
        passing = [l[:-len(": ok")] for l in out.splitlines() if l.endswith(": ok")]
        cresults = {}
        refused = []
        for path in passing:
            raw = open(path, "rb").read()
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError:
                cresults["not UTF-8"] = cresults.get("not UTF-8", 0) + 1
                continue
            name = os.path.basename(path)
            start = None
            for line in recurrence_lines(text):
                if line.upper().startswith("DTSTART:"):
                    start = line.split(":", 1)[1]
            for after in ([start] if start else []) + ["20300101T000000"]:
                if start and start.endswith("Z") and not after.endswith("Z"):
                    after += "Z"
                if start and len(start) == 8:
                    after = after[:8]
                got, why = tool_next(text, after, 10)
                if got is None:
                    refused.append("%s: %s" % (name, why))
                    break
                r = compare("corpus %s after %s" % (name, after), text, after, 10, known,
                            (got, why))
                cresults[r] = cresults.get(r, 0) + 1
                if r == "differ":
                    tap(False, "corpus %s from %s agrees with dateutil" % (name, after),
                        [text.replace("\r\n", " | ").replace("\n", " | ")[:300]] + known[-1][2])
        tap(cresults.get("differ", 0) == 0,
            "%d corpus blocks pass the check: %d comparisons as dateutil lists them, %d known "
            "differences, %d refused by next, %d not UTF-8"
            % (len(passing), cresults.get("same", 0), cresults.get("known", 0), len(refused),
               cresults.get("not UTF-8", 0)),
            ["refused: " + r for r in refused])
        other = [r for r in refused if not any(f in r for f in FORBIDDEN)]
        tap(not other, "next refuses corpus blocks only for what RFC 5545 forbids",
            ["refused otherwise: " + r for r in other])
    for name, reason, notes in known:
        if reason != "DIFFERENCE":
            print("# known difference, %s: %s" % (reason, name))
            for n in notes:
                print("#   " + n)
    print("1..%d" % count)
    return 1 if failed else 0


try:
    sys.exit(main())
finally:
    shutil.rmtree(WORK, ignore_errors=True)
