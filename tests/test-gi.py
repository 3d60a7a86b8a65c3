#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The library through its introspection data, as a Python program uses it.

The main roads through gi.repository.Sev: a checked schedule and the
refusals of new_full as GLib.Error with the library's domain, code and
message; the VEVENT check; a file saved and loaded in a temporary folder;
a list written in one call and taken by the checked receivers, the list's
and the one record's; hostile streams refused with the record named; the
stream's readers with their cursor; occurrences of a few rules, equal to
what sev-tool next (the C program) answers; the instants in a time zone
across its clock changes, equal to what sev-tool next --zone answers, the
instants of a range and an unknown zone refused; and the date value. TAP output,
one test for each row.

The Python example examples/sev-provision.py runs too, with --dry-run (the
package test, scripts/deb-trial.sh, sends to the D-Bus service with it).

Usage: test-gi.py [--tool SEV_TOOL] [--examples DIR] [--readme README.md]
Run against the build tree (GI_TYPELIB_PATH and LD_LIBRARY_PATH name
_build/src) or, without them, against the installed packages. Without
--tool the comparisons with sev-tool are left out, without --examples (the
folder of sev-provision.py and schedules/) the example. MESON_EXE_WRAPPER
runs the tool on a cross build. With --readme the Python block of the README runs
too, and prints what its comments say.
"""
import argparse
import calendar
import os
import shlex
import subprocess
import sys
import tempfile
import time
import traceback

try:
    import gi

    gi.require_version("Sev", "1.0")
    from gi.repository import GLib, Sev
except (ImportError, ValueError) as e:
    # ImportError: no python3-gi; ValueError: no Sev typelib
    print(f"1..0 # SKIP gi.repository.Sev cannot be loaded: {e}")
    sys.exit(0)

parser = argparse.ArgumentParser()
parser.add_argument("--tool")
parser.add_argument("--examples")
parser.add_argument("--readme")
options = parser.parse_args()
tool = options.tool
wrapper = shlex.split(os.environ.get("MESON_EXE_WRAPPER", ""))
DOMAIN = "scheduled-events-error-quark"
IPC, FILE, PARSE, BAD_ID = 0, 1, 3, 4
TEXT = "DTSTART:20240101T070000\r\nRRULE:FREQ=DAILY\r\n"


def refused(call, code, message, prefix=False):
    """call() raises the library's GLib.Error with code and message."""
    try:
        call()
    except GLib.Error as e:
        assert e.domain == DOMAIN, e.domain
        assert e.code == code, (e.code, e.message)
        assert e.matches(Sev.ScheduledEventError.quark(), code)
        if prefix:
            assert e.message.startswith(message), e.message
        else:
            assert e.message == message, e.message
        return
    raise AssertionError(f"no error, expected {code}: {message}")


def fields(schedule):
    return (schedule.get_id(), schedule.get_nice_name(), schedule.get_vevent())


def test_new_full():
    s = Sev.Schedule.new_full("morning.alarm", "Wake up", TEXT)
    assert fields(s) == ("morning.alarm", "Wake up", TEXT)
    assert fields(Sev.Schedule.new_full("a", None, TEXT))[1] is None
    assert fields(Sev.Schedule.new()) == (None, None, None)
    s.set_id("other")
    assert s.get_id() == "other"


def test_new_full_refusals():
    bad_id = "specified id string contains unallowed characters"
    for id, text, code, message in [
        ("a b", TEXT, BAD_ID, bad_id),
        ("", TEXT, BAD_ID, bad_id),
        ("a", "DTSTART:20240101\r\n", PARSE, "Vevent must contain DTSTART and RRULE property."),
        ("a", "DTSTART:20240101 RRULE:FREQ=DAILY", PARSE,
         "Event properties (i.e DTSTART, DTEND) must be on separate lines separated by CRLF."),
        ("a/b", "no text", BAD_ID, bad_id),  # the id is checked first
    ]:
        refused(lambda: Sev.Schedule.new_full(id, None, text), code, message)
    assert Sev.ScheduledEventError.INVALIDIDSTRINGERROR == BAD_ID


def test_validate():
    assert Sev.Schedule.validate_vevent(TEXT)
    assert Sev.Schedule.validate_vevent(None)
    refused(lambda: Sev.Schedule.validate_vevent("X-LONG:" + "x" * 80 + "\r\n" + TEXT), PARSE,
            "Content line should be folded within 75 characters")


def test_files():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "morning.sev")
        s = Sev.Schedule.new_full("morning", "Wake up \u2600", TEXT)
        assert s.serialize(path)
        back = Sev.Schedule.deserialize("morning", path)
        assert fields(back) == fields(s)
        refused(lambda: Sev.Schedule.deserialize("a b", path), FILE,
                "Could not deserialize scheduled event from file: "
                "specified id string contains unallowed characters")
        assert Sev.Schedule.remove_file(path)
        refused(lambda: Sev.Schedule.deserialize("morning", path), FILE,
                "Could not deserialize scheduled event from file: ", prefix=True)
        assert os.listdir(folder) == []


def some_schedules():
    return [
        Sev.Schedule.new_full("wake", "Wake up", TEXT),
        Sev.Schedule.new_full("stand-up", None,
                              "DTSTART:20240108T093000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n"),
    ]


def test_list_through_stream():
    schedules = some_schedules()
    data = Sev.Schedule.marshall_list(schedules)
    assert isinstance(data, bytes)
    assert data[:4] == (2).to_bytes(4, sys.byteorder)
    got = Sev.Schedule.unmarshall_list(data)
    assert [fields(s) for s in got] == [fields(s) for s in schedules]
    assert Sev.Schedule.unmarshall_list(Sev.Schedule.marshall_list([])) == []
    # the first record alone, by the unchecked reader's cursor
    first, end = Sev.Schedule.unmarshall(data, 4)
    assert fields(first) == fields(schedules[0])
    one = Sev.Schedule.unmarshall_one(data[4:end])
    assert fields(one) == fields(schedules[0])


def test_hostile_streams():
    count = (2).to_bytes(4, sys.byteorder)
    good = Sev.Schedule.marshall_list(some_schedules()[:1])[4:]
    text = TEXT.encode()
    no_id = b"\x00\x00\x01" + len(text).to_bytes(2, sys.byteorder) + text
    refused(lambda: Sev.Schedule.unmarshall_list(count + good + no_id), BAD_ID,
            "record 2: it has no id")
    refused(lambda: Sev.Schedule.unmarshall_list(count + good), IPC,
            "record 2 of 2 is cut short: the stream ends before the end of its id")
    refused(lambda: Sev.Schedule.unmarshall_list(b"\xff\xff\xff\xff"), IPC,
            "the count says 4294967295 records, but the 0 bytes after it hold at most 0")
    refused(lambda: Sev.Schedule.unmarshall_one(no_id), BAD_ID, "record 1: it has no id")
    refused(lambda: Sev.Schedule.unmarshall_one(good[:-1]), IPC,
            "record 1 of 1 is cut short: the stream ends before the end of its VEVENT text")
    refused(lambda: Sev.Schedule.unmarshall_one(good + b"\x00"), IPC,
            "1 byte left over after record 1, the last")
    refused(lambda: Sev.Schedule.unmarshall_one(b""), IPC,
            "record 1 of 1 is cut short: the stream ends before the end of its id")


def test_readers():
    data = b"\x34\x12" if sys.byteorder == "little" else b"\x12\x34"
    assert Sev.unmarshall_16bit(data, 0) == (0x1234, 2)
    assert Sev.unmarshall_16bit(data, 1) == (0, 2)  # cut short: 0, the cursor at the end
    assert Sev.unmarshall_32bit((7).to_bytes(4, sys.byteorder), 0) == (7, 4)
    assert Sev.unmarshall_boolean(b"\x02", 0) == (True, 1)
    assert Sev.unmarshall_string(b"\x01\x02\x00ab\x00", 0) == ("ab", 5)
    assert Sev.unmarshall_string(b"\x01\x02\x00ab\x00", 5) == (None, 6)
    assert Sev.unmarshall_string(b"\x01\x09\x00ab", 0) == (None, 5)


def sev_tool_next(vevent, count, after):
    """What the C program answers, one occurrence a line, as its text."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "s.sev")
        Sev.Schedule.new_full("s", None, vevent).serialize(path)
        out = subprocess.run(wrapper + [tool, "next", "--count", str(count), "--after", after, path],
                             check=True, capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines()]


def as_text(dt, form):
    if form == Sev.ScheduleTimeForm.DATE:
        return dt.get_string()[:8]
    return dt.get_string() + ("Z" if form == Sev.ScheduleTimeForm.UTC else "")


RULES = [
    ("DTSTART:20240108T093000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,FR\r\n", "20240110T000000"),
    ("DTSTART:20240229\r\nRRULE:FREQ=YEARLY\r\n", "20240301T000000"),
    ("DTSTART:20240131T070000Z\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=4\r\n"
     "EXDATE:20240229T070000Z\r\n", "20240101T000000Z"),
    ("DTSTART:20240101T060000\r\nRRULE:FREQ=HOURLY;INTERVAL=7;BYHOUR=6,13,20\r\n",
     "20240102T000000"),
]


def test_occurrences():
    if tool is None:
        raise Skip("no sev-tool to compare with")
    for vevent, after in RULES:
        c_answer = sev_tool_next(vevent, 5, after)
        assert len(c_answer) >= 3, c_answer
        s = Sev.Schedule.new_full("s", None, vevent)
        start = Sev.DateTime.new()
        assert start.set(after.rstrip("Z"))
        it = Sev.ScheduleIter.new(s, start)
        form = it.get_time_form()
        walked = []
        dt = Sev.DateTime.new()
        while len(walked) < 5 and it.next(dt):
            walked.append(as_text(dt, form))
        assert walked == c_answer, (vevent, walked, c_answer)
        # the next one after the first, as an alarm service asks
        if len(c_answer) > 1:
            first = Sev.DateTime.new()
            first.set(c_answer[0][:15].rstrip("Z") if "T" in c_answer[0] else c_answer[0] + "T000000")
            nxt, nform = s.get_next_occurrence(first)
            assert nform == form and as_text(nxt, nform) == c_answer[1], (vevent, c_answer)


def test_recurrence_refusals():
    zoned = Sev.Schedule.new_full("z", None, "DTSTART;TZID=Europe/Berlin:20240101T070000\r\n"
                                             "RRULE:FREQ=DAILY\r\nDTSTART:20240101T070000\r\n")
    after = Sev.DateTime.new()
    after.set_date_only("20240101")
    refused(lambda: zoned.get_next_occurrence(after), PARSE,
            "line 1: DTSTART has TZID=Europe/Berlin; time zones are not supported", prefix=True)
    refused(lambda: Sev.ScheduleIter.new(Sev.Schedule.new(), None), PARSE,
            "the schedule has no VEVENT text")
    # no more occurrences: None, and no error
    finite = Sev.Schedule.new_full("f", None, "DTSTART:20240101\r\nRRULE:FREQ=DAILY;COUNT=1\r\n")
    assert finite.get_next_occurrence(after) == (None, Sev.ScheduleTimeForm.DATE)
    it = Sev.ScheduleIter.new(finite, None)
    dt = Sev.DateTime.new()
    assert it.next(dt) and not it.next(dt) and not it.next(dt)


def instant_of(iso):
    """The seconds since 1970 of YYYY-MM-DDTHH:MM:SSZ."""
    return calendar.timegm(time.strptime(iso, "%Y-%m-%dT%H:%M:%SZ"))


def zone(name):
    """The zone of a name, the test skipped where the system lacks it."""
    try:
        return Sev.time_zone_new(name)
    except GLib.Error as e:
        raise Skip(f"no zone file for {name} (Debian's tzdata): {e.message}") from e


def sev_tool_next_in_zone(vevent, count, after, zone_name):
    """What the C program answers with --zone: (occurrence, instant) a line."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "s.sev")
        Sev.Schedule.new_full("s", None, vevent).serialize(path)
        out = subprocess.run(wrapper + [tool, "next", "--count", str(count), "--after", after,
                                        "--zone", zone_name, path],
                             check=True, capture_output=True, text=True).stdout
    return [(line.split()[0], instant_of(line.split()[-1])) for line in out.splitlines()]


# Floating schedules in Europe/Berlin across both changes of 2027 (the
# clocks go forward on 28 March at 02:00, back on 31 October at 03:00; the
# times of the gap share their instants with those of the hour after it,
# which ring once), a DATE one, and a UTC one that the zone does not move.
ZONED = [
    ("DTSTART:20270326T023000\r\nRRULE:FREQ=DAILY\r\n", "2027-03-26T00:00:00Z"),
    ("DTSTART:20271030T023000\r\nRRULE:FREQ=DAILY\r\n", "2027-10-30T00:00:00Z"),
    ("DTSTART:20270328T013000\r\nRRULE:FREQ=MINUTELY;INTERVAL=20\r\n", "2027-03-28T00:00:00Z"),
    ("DTSTART:20270327\r\nRRULE:FREQ=DAILY\r\n", "2027-03-27T00:00:00Z"),
    ("DTSTART:20270328T013000Z\r\nRRULE:FREQ=HOURLY\r\n", "2027-03-28T00:00:00Z"),
]


def test_instants_in_zone():
    if tool is None:
        raise Skip("no sev-tool to compare with")
    berlin = zone("Europe/Berlin")
    for vevent, after in ZONED:
        c_answer = sev_tool_next_in_zone(vevent, 6, after, "Europe/Berlin")
        assert len(c_answer) == 6, c_answer
        s = Sev.Schedule.new_full("s", None, vevent)
        it = Sev.ScheduleInstantIter.new(s, berlin, instant_of(after))
        form = it.get_time_form()
        walked = []
        dt = Sev.DateTime.new()
        while len(walked) < 6:
            more, instant = it.next(dt)
            assert more, (vevent, walked)
            walked.append((as_text(dt, form), instant))
            # the occurrence read back in the zone is the instant it rings at
            assert dt.get_instant(form, berlin) == (True, instant), (vevent, as_text(dt, form))
        assert walked == c_answer, (vevent, walked, c_answer)
        # the next one after the first, as an alarm service asks
        assert s.get_next_instant(berlin, c_answer[0][1]) == (True, c_answer[1][1]), vevent
        assert it.next(None)[0]  # the occurrence is optional
    # 02:30 on the day the clocks go forward rings at 01:30Z, which the
    # clock shows as 03:30 summer time
    first = sev_tool_next_in_zone(ZONED[0][0], 3, ZONED[0][1], "Europe/Berlin")[2][1]
    assert first == instant_of("2027-03-28T01:30:00Z")
    shown = Sev.DateTime.new_from_instant(first, Sev.ScheduleTimeForm.FLOATING, berlin)
    assert shown.get_pretty_string() == "2027-03-28 03:30:00"
    utc = Sev.DateTime.new_from_instant(first, Sev.ScheduleTimeForm.UTC, None)
    assert utc.get_string() == "20270328T013000"
    assert Sev.DateTime.now_in_form(Sev.ScheduleTimeForm.DATE, berlin).has_time is False


def test_instants_between():
    berlin = zone("Europe/Berlin")
    s = Sev.Schedule.new_full("s", None, ZONED[1][0])  # 02:30 daily, back on 31 October
    after, until = instant_of("2027-10-30T00:30:00Z"), instant_of("2027-11-01T01:30:00Z")
    expected = [instant_of(t) for t in
                ("2027-10-31T00:30:00Z", "2027-11-01T01:30:00Z")]  # the repeated 02:30 once
    assert s.get_instants_between(berlin, after, until, 100) == expected
    assert s.get_instants_between(berlin, after - 1, until, 2) == [after, expected[0]]
    assert s.get_instants_between(berlin, until, after, 100) == []
    # what a service missed, then the next: the same as one iterator gives
    it = Sev.ScheduleInstantIter.new(s, berlin, after + 1)
    assert [it.next(None)[1] for _ in expected] == expected
    assert s.get_next_instant(berlin, until) == (True, it.next(None)[1])
    # no more instants: False, and no error; the engine's refusals as errors
    finite = Sev.Schedule.new_full("f", None,
                                   "DTSTART:20270101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=1\r\n")
    assert finite.get_next_instant(None, instant_of("2027-01-01T09:00:00Z"))[0] is False
    bad = Sev.Schedule.new_full("b", None, "DTSTART:20270101\r\nRRULE:FREQ=DAILY;COUNT=0\r\n")
    for call in (lambda: bad.get_instants_between(berlin, 0, 1, 1),
                 lambda: bad.get_next_instant(berlin, 0),
                 lambda: Sev.ScheduleInstantIter.new(bad, berlin, 0)):
        refused(call, PARSE, "line 2: RRULE part 'COUNT=0' is not a count of 1 or more")


def test_unknown_zone():
    refused(lambda: Sev.time_zone_new("Mars/Olympus_Mons"), PARSE,
            "no time zone 'Mars/Olympus_Mons' on this system")
    assert Sev.time_zone_new(None) is not None  # the local zone


def test_date_time():
    dt = Sev.DateTime.new()
    assert dt.set("20240229T233000") and dt.has_time
    dt.add_hours(1)
    assert dt.get_string() == "20240301T003000"
    assert dt.get_pretty_string() == "2024-03-01 00:30:00"
    assert dt.get_epoch() == 1709253000
    refused(lambda: dt.set("20240229T233000Z"), PARSE,
            "invalid date time format or value: '20240229T233000Z'")
    assert dt.get_string() == "20240301T003000"  # untouched by the refusal
    copy = dt.copy()
    copy.subtract_seconds(30 * 60 + 1)
    assert copy.get_string() == "20240229T235959" and dt.diff(copy) == -1801
    assert Sev.DateTime.from_epoch(0).get_epoch() in range(-14 * 3600, 14 * 3600)
    assert Sev.DateTime.now().date.valid()


def test_provision_example():
    if options.examples is None:
        raise Skip("no examples folder given")
    schedules = os.path.join(options.examples, "schedules")
    script = os.path.join(options.examples, "sev-provision.py")
    run = subprocess.run([sys.executable, script, "--dry-run", "--after", "20240110T000000",
                          os.path.join(schedules, "daily-alarm.sev"),
                          os.path.join(schedules, "weekly-meeting.sev")],
                         capture_output=True, text=True)
    assert run.returncode == 0 and run.stderr == "", run
    assert run.stdout == ("daily-alarm (Wake up): next at 2024-01-10 07:00:00\n"
                          "weekly-meeting (Team meeting): next at 2024-01-15 09:30:00\n"), run
    run = subprocess.run([sys.executable, script, "--dry-run",
                          os.path.join(schedules, "daily-alarm.sev"),
                          os.path.join(schedules, "bad-text.sev")],
                         capture_output=True, text=True)
    assert run.returncode == 1, run
    assert run.stderr.splitlines()[-1] == "nothing sent: a file was refused", run


def test_readme_block():
    if options.readme is None:
        raise Skip("no README given")
    text = open(options.readme, encoding="utf-8").read()
    block = text.split("```python\n", 1)[1].split("```", 1)[0]
    printed = []
    scope = {"print": lambda *args: printed.append(" ".join(map(str, args)))}
    exec(compile(block, "README.md", "exec"), scope)  # noqa: S102 (the README's own code)
    occurrence, form = scope["occurrence"], scope["form"]
    assert occurrence.get_pretty_string() == "2024-01-15 09:30:00"
    assert form == Sev.ScheduleTimeForm.FLOATING
    assert printed and printed[0].startswith("0 record 1 of 1 is cut short: "), printed


class Skip(Exception):
    pass


TESTS = [
    test_new_full,
    test_new_full_refusals,
    test_validate,
    test_files,
    test_list_through_stream,
    test_hostile_streams,
    test_readers,
    test_occurrences,
    test_recurrence_refusals,
    test_instants_in_zone,
    test_instants_between,
    test_unknown_zone,
    test_date_time,
    test_provision_example,
    test_readme_block,
]

print(f"1..{len(TESTS)}")
failed = 0
for n, test in enumerate(TESTS, 1):
    name = test.__name__[len("test_"):]
    try:
        test()
        print(f"ok {n} - {name}")
    except Skip as e:
        print(f"ok {n} - {name} # SKIP {e}")
    except Exception:  # noqa: BLE001 (every failure is reported, then the next row runs)
        failed += 1
        print(f"not ok {n} - {name}")
        for line in traceback.format_exc().splitlines():
            print(f"# {line}")
sys.exit(1 if failed else 0)
