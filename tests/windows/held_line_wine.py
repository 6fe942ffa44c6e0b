"""One held COM line beside another, in one Windows program under Wine: the
far end of the first writes queries and never reads, so that their replies
fill its line until the program finds it stalled; the far end of the second
reads all the time and asks once a second. The second keeps its beat and has
every query answered; the first's stall is in the log, named. Every line and
process is ended here."""

import os
import re
import select
import subprocess
import time
from pathlib import Path

from far_end import PtyLine

HELD, READ = 25, 26
DEADLINE = 120.0  # a first start of a Wine program can be slow
RUN_SECONDS = 10.0  # after the second line's first pair
QUERY = b"$PTNLQBA*00\r\n"
REPLY = b"$PTNLRBA,1,1,0*4B\r\n"
# What the beat and a reply may take under Wine on a loaded machine: far
# below what a line that waited for the held one took (its wire time plus
# 2 s), which this check is about.
LONGEST_INTERVAL = 1.5
SLOWEST_REPLY = 0.5


def check_held_line(session, program: Path):
    """Returns the faults found (empty when all is well)."""
    held = PtyLine(session.prefix / "dosdevices", HELD)
    read = PtyLine(session.prefix / "dosdevices", READ)
    out_path = session.logs / "held-line.out"
    pair_times, reply_times, asked = [], [], []
    wire = b""
    with open(out_path, "wb") as out, open(session.logs / "held-line.err", "wb") as err:
        process = subprocess.Popen(
            ["wine", str(program), "--headless", "--port", str(HELD), "--port", str(READ),
             "--seed", "7"],
            env=session.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            end = time.monotonic() + DEADLINE
            stop_at = None
            next_query = None
            while time.monotonic() < end and (stop_at is None or time.monotonic() < stop_at):
                # The held line's far end only ever writes: some 1600
                # queries a second, whose replies fill its line in moments.
                try:
                    os.write(held.master, QUERY * 16)
                except BlockingIOError:
                    pass
                now = time.monotonic()
                if next_query is not None and now >= next_query:
                    os.write(read.master, QUERY)
                    asked.append(now)
                    next_query = now + 1.0
                if not select.select([read.master], [], [], 0.01)[0]:
                    continue
                try:
                    chunk = os.read(read.master, 65536)
                except BlockingIOError:
                    continue
                now = time.monotonic()
                pair_times += [now] * chunk.count(b"$GPGGA")
                reply_times += [now] * chunk.count(REPLY)
                wire += chunk
                if pair_times and stop_at is None:
                    stop_at = now + RUN_SECONDS
                    next_query = now + 0.3
        finally:
            process.kill()
            process.wait()
            held.close()
            read.close()
    faults = []
    intervals = [later - earlier for earlier, later in zip(pair_times, pair_times[1:])]
    if len(intervals) < RUN_SECONDS - 2:
        faults.append(f"COM{READ}: {len(pair_times)} pairs in {RUN_SECONDS} s")
    elif max(intervals) > LONGEST_INTERVAL:
        faults.append(f"COM{READ}: a pair came {max(intervals):.3f} s after the one before")
    answered = min(len(asked), len(reply_times))
    if answered < len(asked) - 1:  # the last may be on its way at the end
        faults.append(f"COM{READ}: {len(reply_times)} replies to {len(asked)} queries")
    slowest = max((reply_times[k] - asked[k] for k in range(answered)), default=0.0)
    if slowest > SLOWEST_REPLY:
        faults.append(f"COM{READ}: a reply took {slowest:.3f} s")
    output = out_path.read_bytes().decode("utf-8", errors="replace")
    if not re.search(rf"\] COM{HELD}: Output stalled: the device takes no bytes; messages are "
                     r"dropped until it does\.\r?\n", output):
        faults.append(f"COM{HELD}: no stall in the log: {output[-2000:]!r}")
    if re.search(rf"\] COM{READ}: Output stalled", output):
        faults.append(f"COM{READ}: stalled as well: {output[-2000:]!r}")
    return faults
