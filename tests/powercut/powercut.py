#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Power-cut test of the schedule file; run through run.sh, as root.

For each scenario below the test records every block write and flush that
reaches a small ext4 image while one schedule file is written, rebuilds each
disk state a power cut could leave, mounts each with the kernel's ext4 (which
replays the journal) and checks the schedule folder.

Recording.  The image is a file of powercut-logfs, a FUSE file system that
serves it with direct I/O and logs each write (offset, bytes) and each fsync,
behind a loop device with direct I/O.  The loop device turns the flushes and
forced-unit-access writes of ext4 into fsyncs of its file, so the log holds
the writes and the flushes in the order the device served them.  A mark is
logged when the writer has returned.

The disk model is a volatile write cache: a flush makes every write before it
durable; of the writes since the last flush, any subset may have reached the
disk, in 4 KiB units (a write is split at 4 KiB boundaries of the image; a
unit that is not chosen keeps its earlier contents).  A power cut between two
flushes therefore leaves "all units up to the previous flush, plus a subset
of the units of this epoch".  Which subsets are built, for an epoch of n
units (a bounded, deterministic enumeration):

  n <= 8      every subset (2**n)
  n > 8       every prefix in log order (n + 1), every prefix less one of its
              units (n * (n - 1) / 2, capped at 400 by taking every k-th),
              every single unit, everything less one unit, and 64 subsets
              drawn with a fixed seed (each unit in with probability 1/2)

States that leave the same image are mounted once.  Each image is checked:

  - the schedule file is the old one or the new one byte for byte (none at
    all counts as the old one for a new file), and schedule_deserialize
    loads it as that schedule;
  - the folder holds no name but the schedule file's (no temporary file);
  - a state reachable after the writer returned holds the new file;
  - the file system mounts, and e2fsck finds it clean after the replay.

Scenarios: the library writing a new file, replacing one and removing one,
which must pass in every state, and writing a new file and replacing one
beside a whole temporary that a killed writer of the file left and two
neighbours (a user's ".sev-backup" and a 1.0 writer's temporary): the
neighbours must be there byte for byte in every state, and the dead
writer's file is allowed before the return but gone after it; and writers that are wrong on purpose,
rewriting the file in place, and skipping the folder fsync after a rename or
an unlink, which the test must catch (if it does not, the harness itself is
broken).  For a removal the old file stands for the new one's absence: every
state holds the old file or none, and a state after the return holds none.

Exit status 0 when every scenario met its expectation, 1 otherwise, and 0
always with --report-only (or SEV_POWERCUT_REPORT_ONLY=1), which only prints
what it found.
"""

import argparse
import concurrent.futures
import hashlib
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

UNIT = 4096
IMAGE_SIZE = 16 * 1024 * 1024
FOLDER = "schedules"
NAME = "alarm.conf"
ALL_SUBSETS_UP_TO = 8
PREFIX_LESS_ONE_CAP = 400
RANDOM_SAMPLES = 64
SEED = 20240101
COMMAND_SECONDS = 120

# Beside the file, for the scenarios that ask for them: what a writer of
# the file killed between naming its temporary and the rename left there
# (whole, and nobody holds its lock), which the save must remove, and
# neighbours it must leave: a user's file that 1.1 took for a temporary
# and a 1.0 writer's temporary (GLib's name for it).
DEAD_TEMPORARY = "." + NAME + ".sev-tmp-0"
NEIGHBOURS = {".sev-backup": b"a user's backup\n", NAME + ".AB12cd": b"a 1.0 writer's file\n"}

# name, what is done ("save" the new file or "remove" the old one), writer,
# whether an old file is there first, the fault the test must find (None:
# every state must pass), and whether the dead writer's temporary and the
# neighbours are there first
SCENARIOS = [
    ("new file, library", "save", "library", False, None),
    ("replaced file, library", "save", "library", True, None),
    ("new file beside a dead writer's temporary, library", "save", "library", False, None, True),
    ("replaced file beside a dead writer's temporary, library", "save", "library", True, None,
     True),
    ("removed file, library", "remove", "library", True, None),
    ("replaced file, rewritten in place (must be caught)", "save", "in-place", True, "broken"),
    ("new file, no folder fsync (must be caught)", "save", "no-folder-sync", False,
     "lost-after-return"),
    ("replaced file, no folder fsync (must be caught)", "save", "no-folder-sync", True,
     "lost-after-return"),
    ("removed file, no folder fsync (must be caught)", "remove", "no-folder-sync", True,
     "lost-after-return"),
]


class Failure(Exception):
    pass


def run(*argv, check=True):
    try:
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=COMMAND_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure("%s took more than %d s" % (" ".join(argv), COMMAND_SECONDS))
    if check and result.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(argv), result.returncode,
                                              (result.stderr or result.stdout).strip()))
    return result


class Resources:
    """Every mount, loop device and process made, so all are undone on any exit."""

    def __init__(self):
        self.lock = threading.Lock()
        self.mounts = []
        self.loops = []
        self.fuse = []

    def attach(self, image, direct_io=False):
        argv = ["losetup", "--find", "--show"]
        if direct_io:
            argv.append("--direct-io=on")
        # another user of the machine may take the free device first
        for attempt in range(10):
            result = run(*argv, image, check=False)
            if result.returncode == 0:
                device = result.stdout.strip()
                with self.lock:
                    self.loops.append(device)
                return device
            time.sleep(0.05 * (attempt + 1))
        raise Failure("losetup %s: %s" % (image, result.stderr.strip()))

    def detach(self, device):
        run("losetup", "--detach", device)
        with self.lock:
            self.loops.remove(device)

    def mount(self, device, point):
        result = run("mount", "-t", "ext4", device, point, check=False)
        if result.returncode != 0:
            return result.stderr.strip() or "mount failed"
        with self.lock:
            self.mounts.append(point)
        return None

    def umount(self, point):
        run("umount", point)
        with self.lock:
            self.mounts.remove(point)

    def cleanup(self):
        for point in reversed(self.mounts):
            if run("umount", point, check=False).returncode != 0:
                run("umount", "--lazy", point, check=False)
        for device in reversed(self.loops):
            run("losetup", "--detach", device, check=False)
        for process, point in self.fuse:
            run("fusermount3", "-u", point, check=False)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.mounts, self.loops, self.fuse = [], [], []


def make_base(res, tools, work, replace, leftovers):
    """A fresh ext4 image with the schedule folder, holding the old file, and the
    dead writer's temporary and the neighbours, if asked."""
    image = os.path.join(work, "base.img")
    with open(image, "wb") as f:
        f.truncate(IMAGE_SIZE)
    # 4 KiB blocks (mke2fs picks 1 KiB for so small a file system), and the
    # tables written now, so that no background initialisation writes later
    run("mkfs.ext4", "-q", "-F", "-b", "4096", "-U", "clear", "-E",
        "lazy_itable_init=0,lazy_journal_init=0,nodiscard,hash_seed=6ec3c1e0-2a4e-4a30-8d0c-3c5a1bd5ad9b",
        image)
    point = os.path.join(work, "setup")
    os.mkdir(point)
    device = res.attach(image)
    error = res.mount(device, point)
    if error:
        raise Failure("mounting the fresh image: " + error)
    os.mkdir(os.path.join(point, FOLDER))
    if replace:
        run(tools.schedule, "save", "library", "old", os.path.join(point, FOLDER, NAME), tools.refs)
    if leftovers:
        with open(os.path.join(tools.refs, "old"), "rb") as f:
            files = dict(NEIGHBOURS, **{DEAD_TEMPORARY: f.read()})
        for leftover, data in files.items():
            with open(os.path.join(point, FOLDER, leftover), "wb") as f:
                f.write(data)
                os.fsync(f.fileno())
    res.umount(point)
    res.detach(device)
    return image


def record(res, tools, work, base, operation, writer):
    """Saves the new file, or removes the old one, on a copy of base through the
    logging image; returns the log."""
    image = os.path.join(work, "recorded.img")
    shutil.copyfile(base, image)
    log = os.path.join(work, "writes.log")
    fuse_point = os.path.join(work, "logfs")
    point = os.path.join(work, "recording")
    os.mkdir(fuse_point)
    os.mkdir(point)
    with open(os.path.join(work, "logfs.stderr"), "wb") as err:
        process = subprocess.Popen([tools.logfs, image, log, fuse_point], stdin=subprocess.DEVNULL,
                                   stdout=err, stderr=err)
    res.fuse.append((process, fuse_point))
    disk = os.path.join(fuse_point, "disk.img")
    deadline = time.monotonic() + 10
    while not os.path.exists(disk):
        if process.poll() is not None or time.monotonic() > deadline:
            raise Failure("powercut-logfs did not start (see %s/logfs.stderr)" % work)
        time.sleep(0.02)

    device = res.attach(disk, direct_io=True)
    error = res.mount(device, point)
    if error:
        raise Failure("mounting the logged image: " + error)
    path = os.path.join(point, FOLDER, NAME)
    if operation == "remove":
        run(tools.schedule, "remove", writer, path)
    else:
        run(tools.schedule, "save", writer, "new", path, tools.refs)
    with open(os.path.join(fuse_point, "mark"), "wb") as mark:
        mark.write(b"returned")
    res.umount(point)
    res.detach(device)
    run("fusermount3", "-u", fuse_point)
    process.wait(timeout=10)
    res.fuse.remove((process, fuse_point))
    if process.returncode != 0:
        raise Failure("powercut-logfs exited with %d" % process.returncode)
    return log


def read_epochs(log):
    """The log as epochs: the units written between two flushes, and where the mark fell.

    Returns (epochs, returned) where epochs is a list of lists of (block,
    bytes) in log order, each epoch closed by a flush except perhaps the last,
    and returned is the index of the epoch in which the writer returned
    (every state of that epoch or a later one can be reached after it).
    """
    with open(log, "rb") as f:
        data = f.read()
    epochs, current, returned = [], [], None
    writes = flushes = 0
    pos = 0
    while pos < len(data):
        kind, length, offset = struct.unpack_from("<B3xIQ", data, pos)
        pos += 16
        payload = data[pos:pos + length]
        pos += length
        if kind == ord("W"):
            writes += 1
            start = offset
            while start < offset + length:
                end = min(offset + length, (start // UNIT + 1) * UNIT)
                current.append((start, payload[start - offset:end - offset]))
                start = end
        elif kind == ord("S"):
            flushes += 1
            epochs.append(current)
            current = []
        elif kind == ord("M"):
            returned = len(epochs)
        else:
            raise Failure("unknown record %r in the log" % kind)
    epochs.append(current)
    if returned is None:
        raise Failure("the log has no mark")
    return epochs, returned, writes, flushes


def subsets(n, rng):
    """The subsets of range(n) to build, as sorted tuples, each once."""
    if n <= ALL_SUBSETS_UP_TO:
        return [tuple(i for i in range(n) if mask >> i & 1) for mask in range(1 << n)]
    chosen = set()
    for p in range(n + 1):
        chosen.add(tuple(range(p)))
    less_one = [tuple(i for i in range(p) if i != drop) for p in range(2, n + 1) for drop in range(p - 1)]
    step = max(1, -(-len(less_one) // PREFIX_LESS_ONE_CAP))
    chosen.update(less_one[::step])
    for i in range(n):
        chosen.add((i,))
        chosen.add(tuple(j for j in range(n) if j != i))
    for _ in range(RANDOM_SAMPLES):
        chosen.add(tuple(i for i in range(n) if rng.random() < 0.5))
    return sorted(chosen, key=lambda s: (len(s), s))


def states(epochs, seed):
    """Yields (epoch index, subset) for every state to build, without repeats.

    All units of an epoch and none of the next leave the same state; it is
    kept once, under the later epoch.
    """
    for e, units in enumerate(epochs):
        rng = random.Random("%d:%d" % (seed, e))
        for s in subsets(len(units), rng):
            if e + 1 < len(epochs) and len(s) == len(units) and len(units) > 0:
                continue
            yield e, s


def overlay(durable, units, subset):
    blocks = dict(durable)
    for i in subset:
        offset, data = units[i]
        blocks[offset] = data
    return blocks


def image_key(base, blocks):
    h = hashlib.sha256()
    for offset in sorted(blocks):
        data = blocks[offset]
        if data != base[offset:offset + len(data)]:
            h.update(struct.pack("<QI", offset, len(data)))
            h.update(data)
    return h.digest()


def check_image(res, tools, work, index, base_path, blocks):
    """Mounts one state; returns (file verdict, stray names, file system problem)."""
    image = os.path.join(work, "state-%d.img" % index)
    point = os.path.join(work, "state-%d" % index)
    shutil.copyfile(base_path, image)
    with open(image, "r+b") as f:
        for offset, data in blocks.items():
            f.seek(offset)
            f.write(data)
    os.mkdir(point)
    device = res.attach(image)
    try:
        error = res.mount(device, point)
        if error:
            return "broken: does not mount", [], error
        try:
            folder = os.path.join(point, FOLDER)
            verdict = run(tools.schedule, "check", os.path.join(folder, NAME), tools.refs).stdout.strip()
            strays = sorted(set(os.listdir(folder)) - {NAME}) if os.path.isdir(folder) else ["(no folder)"]
            # a neighbour that is there byte for byte is no stray; one that is
            # missing or changed is
            for neighbour, data in NEIGHBOURS.items():
                path = os.path.join(folder, neighbour)
                if neighbour in strays and open(path, "rb").read() == data:
                    strays.remove(neighbour)
                    strays.append("=" + neighbour)
        finally:
            res.umount(point)
        fsck = run("e2fsck", "-f", "-n", device, check=False)
        problem = None
        if fsck.returncode != 0:
            problem = "e2fsck: " + ((fsck.stdout + fsck.stderr).strip().splitlines() or ["failed"])[-1]
        return verdict, strays, problem
    finally:
        res.detach(device)
        os.rmdir(point)
        os.unlink(image)


def run_scenario(res, tools, work, jobs, scenario, seed):
    name, operation, writer, replace, expect = scenario[:5]
    leftovers = scenario[5] if len(scenario) > 5 else False
    removing = operation == "remove"
    # what must be there once the writer has returned
    final = "absent" if removing else "new"
    os.mkdir(work)
    started = time.monotonic()
    base_path = make_base(res, tools, work, replace, leftovers)
    log = record(res, tools, work, base_path, operation, writer)
    epochs, returned, writes, flushes = read_epochs(log)
    with open(base_path, "rb") as f:
        base = f.read()

    # the durable blocks at the start of each epoch
    durable = [{}]
    for units in epochs[:-1]:
        durable.append(overlay(durable[-1], units, range(len(units))))

    plan = {}  # image key -> (blocks, [(epoch, subset)])
    count = 0
    for e, s in states(epochs, seed):
        count += 1
        blocks = overlay(durable[e], epochs[e], s)
        key = image_key(base, blocks)
        if key in plan:
            plan[key][1].append((e, s))
        else:
            plan[key] = (blocks, [(e, s)])

    keys = list(plan)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
    try:
        futures = [pool.submit(check_image, res, tools, work, i, base_path, plan[key][0])
                   for i, key in enumerate(keys)]
        results = {key: future.result() for key, future in zip(keys, futures)}
    finally:
        # on a failure or a signal, start nothing more and let what runs finish
        pool.shutdown(wait=True, cancel_futures=True)

    tally = {"old": 0, "new": 0, "absent": 0, "temp-left": 0, "broken": 0, "lost-after-return": 0,
             "fs-problem": 0}
    if leftovers:
        tally["neighbour-touched"] = 0
        tally["dead-temporary-before-return"] = 0
    bad = []
    for key in keys:
        verdict, found, problem = results[key]
        for e, s in plan[key][1]:
            after = e >= returned
            faults = []
            if verdict.startswith("broken"):
                faults.append(verdict)
                tally["broken"] += 1
            else:
                tally[verdict] += 1
                if verdict == "absent" and replace and not removing:
                    faults.append("the old file is gone")
                if verdict == "old" and not replace:
                    faults.append("an old file appeared")
                if verdict == "new" and removing:
                    faults.append("a new file appeared")
            if after and verdict != final:
                faults.append("the file is not %s after the writer returned" %
                              ("gone" if removing else "the new one"))
                tally["lost-after-return"] += 1
            kept = sorted(n[1:] for n in found if n.startswith("="))
            strays = [n for n in found if not n.startswith("=")]
            if leftovers and kept != sorted(NEIGHBOURS):
                faults.append("a neighbour is gone or changed")
                tally["neighbour-touched"] += 1
            if leftovers and not after and DEAD_TEMPORARY in strays:
                # until the save has returned, the dead writer's file may
                # still be there (it is whole); or the new file under its name
                strays.remove(DEAD_TEMPORARY)
                tally["dead-temporary-before-return"] += 1
            if strays:
                faults.append("left in the folder: " + ", ".join(strays))
                tally["temp-left"] += 1
            if problem:
                faults.append(problem)
                tally["fs-problem"] += 1
            if faults:
                bad.append((e, s, len(epochs[e]), after, faults))

    seconds = time.monotonic() - started
    sizes = [len(u) for u in epochs]
    summary = ("%d writes, %d flushes, %d epochs (units: %s), returned in epoch %d; "
               "%d states, %d distinct images mounted, %.1f s" %
               (writes, flushes, len(epochs), " ".join(map(str, sizes)), returned, count, len(keys),
                seconds))
    counts = ", ".join("%s %d" % item for item in tally.items())
    if expect is None:
        ok = not bad
    else:
        ok = tally[expect] > 0
    return ok, summary, counts, bad, count


def describe(bad, limit=5):
    lines = []
    for e, s, n, after, faults in bad[:limit]:
        lines.append("#   epoch %d, units %s of %d%s: %s" %
                     (e, list(s), n, " (after return)" if after else "", "; ".join(faults)))
    if len(bad) > limit:
        lines.append("#   ... and %d more" % (len(bad) - limit))
    return lines


class Tools:
    def __init__(self, build, work):
        self.logfs = os.path.join(build, "tests", "powercut", "powercut-logfs")
        self.schedule = os.path.join(build, "tests", "powercut", "powercut-schedule")
        self.refs = os.path.join(work, "refs")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the meson build directory")
    parser.add_argument("--work", required=True, help="an empty private directory to work in")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("SEV_POWERCUT_JOBS", "2")))
    parser.add_argument("--report-only", action="store_true",
                        default=os.environ.get("SEV_POWERCUT_REPORT_ONLY", "") not in ("", "0"))
    parser.add_argument("--only", help="run only the scenarios whose name contains this")
    args = parser.parse_args()

    tools = Tools(args.build, args.work)
    res = Resources()

    def stop(signum, frame):
        raise SystemExit(128 + signum)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)

    scenarios = [s for s in SCENARIOS if args.only is None or args.only in s[0]]
    print("1..%d" % len(scenarios))
    failed = 0
    total_states = 0
    try:
        os.mkdir(tools.refs)
        run(tools.schedule, "refs", tools.refs)
        for number, scenario in enumerate(scenarios, 1):
            work = os.path.join(args.work, "scenario-%d" % number)
            name, expect = scenario[0], scenario[4]
            ok, summary, counts, bad, count = run_scenario(
                res, tools, work, args.jobs, scenario, SEED + number)
            total_states += count
            print("%s %d - %s" % ("ok" if ok or args.report_only else "not ok", number, name))
            print("#   " + summary)
            print("#   " + counts + (", %d bad states" % len(bad)))
            if expect is None:
                held = "the old file or none" if scenario[1] == "remove" else "the old or the new file"
                print("\n".join(describe(bad)) if bad else "#   every state holds " + held)
            else:
                print("\n".join(describe(bad, 3)))
                if not ok:
                    print("#   no state with the fault %s: the harness misses it" % expect)
            if not ok:
                failed += 1
            sys.stdout.flush()
            shutil.rmtree(work, ignore_errors=True)
    except Failure as e:
        print("Bail out! %s" % e)
        return 1
    finally:
        res.cleanup()
    print("# %d states checked in all" % total_states)
    if failed and args.report_only:
        print("# report only: %d scenarios would fail" % failed)
        return 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
