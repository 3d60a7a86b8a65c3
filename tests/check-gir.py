#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Every exported function in the introspection data, under the name a
Python user would guess.

The exports come from the list the exported-symbols test holds the library
to; the names from Sev-1.0.gir. A function of a type's family is a method,
constructor or static method of that type, its name the rest of the C name
(schedule_new_full is Sev.Schedule.new_full, date_time_set is
Sev.DateTime.set, schedule_instant_iter_next is
Sev.ScheduleInstantIter.next), and any other sev_ function one of the
namespace without that prefix (sev_time_zone_new is Sev.time_zone_new); a
*_get_type function is the type's registration; the stream's own functions
(marshall_*, unmarshall_*) keep their C names in the namespace
(Sev.unmarshall_16bit). A function left out of the bindings, marked
introspectable="0", must be one of SKIPPED, each with its reason in its
header, and no other; a function in SKIPPED must be left out. The scanner's
warnings fail the build itself (fatal_warnings in src/meson.build). TAP
output, one test for each function.

Usage: check-gir.py GIR EXPORTED_SYMBOLS
"""
import sys
import xml.etree.ElementTree as ET

gir_file, exported_file = sys.argv[1:3]

CORE = "{http://www.gtk.org/introspection/core/1.0}"
C = "{http://www.gtk.org/introspection/c/1.0}"
GLIB = "{http://www.gtk.org/introspection/glib/1.0}"

# The C prefix of each type's family, longest first, and the type.
FAMILIES = [
    ("schedule_instant_iter_", "ScheduleInstantIter"),
    ("schedule_iter_", "ScheduleIter"),
    ("date_time_", "DateTime"),
    ("schedule_", "Schedule"),
    ("sev_error_", "ScheduledEventError"),
    ("sev_", ""),  # the namespace's own prefix: a function of the namespace
]

# Left out of the bindings: they append to the caller's GArray, which a
# binding passes as a copy, free what the binding frees, or take untyped
# pointers with a C callback.
SKIPPED = {
    "marshall_create_array",
    "marshall_16bit",
    "marshall_32bit",
    "marshall_boolean",
    "marshall_string",
    "marshall_glist",
    "unmarshall_glist",
    "schedule_marshall",
    "date_time_free",
    "schedule_iter_free",
    "schedule_instant_iter_free",
}


def expected_name(symbol):
    for prefix, type_name in FAMILIES:
        if symbol.startswith(prefix):
            return (type_name + "." if type_name else "") + symbol[len(prefix):]
    return symbol


root = ET.parse(gir_file).getroot()
namespace = root.find(CORE + "namespace")
found = {}  # C symbol -> (Python name, introspectable)
get_types = {}  # C symbol of a *_get_type -> type name
for node in namespace:
    name = node.get("name")
    if node.get(GLIB + "get-type"):
        get_types[node.get(GLIB + "get-type")] = name
    if node.tag == CORE + "function" and not node.get("moved-to"):
        found[node.get(C + "identifier")] = (name, node.get("introspectable") != "0")
    for member in node:
        if member.tag in (CORE + "method", CORE + "constructor", CORE + "function"):
            found[member.get(C + "identifier")] = (
                name + "." + member.get("name"),
                member.get("introspectable") != "0",
            )

exported = []
for line in open(exported_file):
    line = line.strip()
    if line and not line.startswith("#"):
        exported.append(line.split("@@")[0])

print(f"1..{len(exported) + 1}")
failed = 0
for n, symbol in enumerate(sorted(exported), 1):
    if symbol.endswith("_get_type"):
        want = expected_name(symbol)[: -len(".get_type")]
        got = get_types.get(symbol)
        ok = got == want
        detail = f"registers Sev.{got}" if got else "registers no type in the .gir"
    elif symbol not in found:
        ok, detail = False, "not in the .gir"
    else:
        got, introspectable = found[symbol]
        want = expected_name(symbol)
        ok = got == want and introspectable == (symbol not in SKIPPED)
        detail = f"Sev.{got}" + ("" if introspectable else " (skipped)")
        if got != want:
            detail += f", expected Sev.{want}"
        elif introspectable == (symbol in SKIPPED):
            detail += ", but SKIPPED says otherwise"
    print(f"{'ok' if ok else 'not ok'} {n} - {symbol}: {detail}")
    failed += not ok

stale = SKIPPED - set(exported)
print(f"{'ok' if not stale else 'not ok'} {len(exported) + 1} - SKIPPED names only exports"
      + (f": {', '.join(sorted(stale))} is not one" if stale else ""))
failed += bool(stale)
sys.exit(1 if failed else 0)
