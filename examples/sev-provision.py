#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Provisions a device with schedules, from Python through gi.repository.Sev.

Reads schedule files (the id of each is its file name without the
extension), checks them as the library loads them, prints when each rings
next, and sends them all as one stream to the D-Bus example service
(sev-dbus-service, bus name io.sev.Schedules on the session bus; see
sev-dbus.h), which checks the stream again and stores the list all or
nothing. Nothing is sent when a file is refused.

Usage: sev-provision.py [--replace] [--dry-run] [--after MOMENT] FILE...
  --replace       let the list replace schedules stored under the same ids
  --dry-run       check and print, send nothing
  --after MOMENT  look for the next occurrence after MOMENT (YYYYMMDDTHHMMSS,
                  read in the form of each schedule's DTSTART) instead of now

Exit status: 0 when the list was stored (or checked, with --dry-run), 1
when a file is refused or the service refused the list or failed, 2 for a
usage error. Needs python3-gi and gir1.2-sev-1.0.
"""
import argparse
import os
import sys
import time

import gi

gi.require_version("Sev", "1.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib, Sev  # noqa: E402

BUS_NAME = "io.sev.Schedules"
OBJECT_PATH = "/io/sev/Schedules"
INTERFACE = "io.sev.Schedules"
MAX_STREAM_BYTES = 32 * 1024 * 1024  # SEV_DBUS_MAX_STREAM_BYTES
CALL_TIMEOUT_MS = 30000


def moment(text):
    """A moment for get_next_occurrence, or now: wall-clock time for a
    floating or DATE schedule, UTC for a UTC one."""
    local, utc = Sev.DateTime.new(), Sev.DateTime.new()
    if text is None:
        now = time.time()
        local.set(time.strftime("%Y%m%dT%H%M%S", time.localtime(now)))
        utc.set(time.strftime("%Y%m%dT%H%M%S", time.gmtime(now)))
    else:
        local.set(text)
        utc.set(text)
    return {"local": local, "utc": utc}


def when_next(schedule, after):
    """The next occurrence as text, or why there is none."""
    form = Sev.ScheduleIter.new(schedule, None).get_time_form()
    utc = form == Sev.ScheduleTimeForm.UTC
    occurrence, _ = schedule.get_next_occurrence(after["utc" if utc else "local"])
    if occurrence is None:
        return "rings no more"
    if form == Sev.ScheduleTimeForm.DATE:
        return "next on " + occurrence.get_pretty_string()[:10]
    return "next at " + occurrence.get_pretty_string() + (" UTC" if utc else "")


def main():
    parser = argparse.ArgumentParser(description="Send schedule files to sev-dbus-service.")
    parser.add_argument("--replace", action="store_true")
    parser.add_argument("--dry-run", action="store_true")
    parser.add_argument("--after", metavar="MOMENT")
    parser.add_argument("files", nargs="+", metavar="FILE")
    args = parser.parse_args()

    try:
        after = moment(args.after)
    except GLib.Error as e:
        parser.error(e.message)

    schedules = []
    refused = False
    for path in args.files:
        schedule_id = os.path.splitext(os.path.basename(path))[0]
        try:
            schedule = Sev.Schedule.deserialize(schedule_id, path)
            line = when_next(schedule, after)
        except GLib.Error as e:
            # the file or its recurrence is refused, with the library's message
            print(f"{path}: {e.message}", file=sys.stderr)
            refused = True
            continue
        print(f"{schedule_id} ({schedule.get_nice_name() or 'no name'}): {line}")
        schedules.append(schedule)
    if refused:
        print("nothing sent: a file was refused", file=sys.stderr)
        return 1
    if args.dry_run:
        return 0

    stream = Sev.Schedule.marshall_list(schedules)
    if len(stream) > MAX_STREAM_BYTES:
        print(f"nothing sent: {len(stream)} bytes, the service takes at most {MAX_STREAM_BYTES}",
              file=sys.stderr)
        return 1
    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = bus.call_sync(BUS_NAME, OBJECT_PATH, INTERFACE, "Store",
                              GLib.Variant("(ayb)", (stream, args.replace)),
                              GLib.VariantType("(uua(us))"), Gio.DBusCallFlags.NONE,
                              CALL_TIMEOUT_MS, None)
    except GLib.Error as e:
        name = Gio.DBusError.get_remote_error(e)
        Gio.DBusError.strip_remote_error(e)
        print(f"{name or 'error'}: {e.message}", file=sys.stderr)
        return 1
    stored, refusals, first = reply.unpack()
    if refusals:
        print(f"refused {refusals}, nothing stored:")
        for number, reason in first:
            print(f"  record {number}: {reason}")
        return 1
    print(f"stored {stored}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
