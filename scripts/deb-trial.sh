#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs inside a fresh Debian root (scripts/deb-root.sh starts it there): installs
# libsev1, libsev-dev, sev-tools and gir1.2-sev-1.0 with dpkg and uses them
# as a user of that system would: builds the C consumer with pkg-config and
# runs it, runs sev-tool validate, new and next, uses the library from
# Debian's python3 through the typelib (tests/test-gi.py), builds the
# examples that libsev-dev ships with their Makefile, and runs the D-Bus
# service with the C client and the Python one among them on a session bus
# of their own.
# Usage: deb-trial.sh DIR    (DIR holds the .deb files, consumer.c and test-gi.py)
set -eu
cd "$1"

packages="libsev1 libsev-dev sev-tools gir1.2-sev-1.0"
# shellcheck disable=SC2086
dpkg -i $(for p in $packages; do echo "${p}_"*.deb; done) >/dev/null
# shellcheck disable=SC2086
dpkg-query -W $packages
# shellcheck disable=SC2086
dpkg-query -W -f='${Installed-Size}\t${Package}\n' $packages |
  awk '{ print "installed size: " $2 " " $1 " KiB"; s += $1 } END { print "installed size: all " s " KiB" }'

# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic -o consumer consumer.c $(pkg-config --cflags --libs sev)
./consumer > consumer.out
cat consumer.out
[ "$(cat consumer.out)" = "consumer: ok, headers $(pkg-config --modversion sev)" ]

# The examples as installed; dh_compress may have compressed the larger ones.
examples=/usr/share/doc/libsev-dev/examples
mkdir examples
cp -r "$examples"/. examples/
find examples -name '*.gz' -exec gunzip {} +

sev-tool validate examples/schedules/daily-alarm.sev
sev-tool new --dtstart 20240108T093000 --rrule 'FREQ=WEEKLY;BYDAY=MO' --name Stand-up standup.sev
sev-tool validate standup.sev
sev-tool next --count 2 --after 20240110T000000 standup.sev > next.out
cat next.out
[ "$(cut -c1-15 next.out | tr '\n' ' ')" = "20240115T093000 20240122T093000 " ]

# Python: a schedule and its next occurrence, then the main roads and the
# example's dry run
python3 -c '
import gi
gi.require_version("Sev", "1.0")
from gi.repository import Sev
s = Sev.Schedule.new_full("standup", "Stand-up", "DTSTART:20240108T093000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n")
after = Sev.DateTime.new()
after.set("20240110T000000")
print("python: next", s.get_next_occurrence(after)[0].get_pretty_string())' > python.out
cat python.out
[ "$(cat python.out)" = "python: next 2024-01-15 09:30:00" ]
python3 test-gi.py --tool /usr/bin/sev-tool --examples examples

make -C examples -s CFLAGS='-O2 -Wall -Wextra -Werror'
dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>bus.address 4>bus.pid
DBUS_SESSION_BUS_ADDRESS=$(cat bus.address)
export DBUS_SESSION_BUS_ADDRESS
mkdir store
examples/sev-dbus-service store > service.out 2>&1 &
service=$!
stop () {
  kill "$service" 2>/dev/null || true
  kill "$(cat bus.pid)" 2>/dev/null || true
}
trap stop EXIT
# the service says when it owns its name
for _ in $(seq 300); do
  grep -q 'serving' service.out && break
  kill -0 "$service" 2>/dev/null || { cat service.out; exit 1; }
  sleep 0.2
done
cat service.out
examples/sev-dbus-client examples/schedules/daily-alarm.sev standup.sev
ls store
[ "$(find store -maxdepth 1 -type f | sort | tr '\n' ' ')" = "store/daily-alarm.sev store/standup.sev " ]
sev-tool validate store/daily-alarm.sev store/standup.sev
# the Python client: two schedules as one stream, one of them replacing
python3 examples/sev-provision.py --replace --after 20240110T000000 \
  examples/schedules/daily-alarm.sev examples/schedules/weekly-meeting.sev
[ "$(find store -maxdepth 1 -type f | sort | tr '\n' ' ')" = \
  "store/daily-alarm.sev store/standup.sev store/weekly-meeting.sev " ]
kill -TERM "$service"
wait "$service"
echo "deb-trial: installed, consumer built and run, sev-tool, Python and the D-Bus examples used"
