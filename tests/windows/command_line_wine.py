"""The Windows program's command line under Wine: bad arguments exit with
status 2 and say why, and --headless --port N --seed S over a mapped
pseudo-terminal (and over two, with --port given twice) sends the pairs that
the seed gives, the same pairs as the
Linux program (both are checked against one independent model of the
generator, tests/console/program_test.py)."""

import os
import re
import select
import subprocess
import sys
import time
from pathlib import Path

from far_end import PtyLine

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "console"))
from program_test import mt_nibbles, pair_entries  # noqa: E402

HEADLESS_PORT = 21
SECOND_PORT = 22  # with HEADLESS_PORT, two endpoints in one process
SEED = 4242
PAIRS = 4
DEADLINE = 120.0  # a first start of a Wine program can be slow

BAD_ARGUMENTS = [
    (["--bogus"], "unknown option '--bogus'"),
    (["--headless", "--seed", "x"], "option '--seed' expects a decimal number"),
    (["--headless", "--virtual"], "null-modem pair of virtual COM ports"),
    (["--headless", "--device", "COM3"], "option '--device' is not available on Windows"),
]


def check_command_line(session, program: Path):
    """Returns the faults found (empty when all is well)."""
    faults = []
    # Output into files: a pipe would be inherited by Wine's services.
    err_path = session.logs / "bad-arguments.err"
    for args, message in BAD_ARGUMENTS:
        with open(err_path, "wb") as err:
            code = subprocess.run(["wine", str(program)] + args, env=session.env,
                                  stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL,
                                  timeout=DEADLINE).returncode
        text = err_path.read_bytes().decode(errors="replace")
        if code != 2 or message not in text:
            faults.append(f"{args}: exit {code}, stderr {text!r}")
    faults += check_headless_pairs(session, program)
    faults += check_two_ports(session, program)
    return faults


def check_two_ports(session, program: Path):
    """--port repeated: each port its own receiver, seeded SEED and SEED + 1,
    each log line named by its port."""
    ports = (HEADLESS_PORT, SECOND_PORT)
    lines = {port: PtyLine(session.prefix / "dosdevices", port) for port in ports}
    wires = {port: b"" for port in ports}
    out_path = session.logs / "two-ports.out"
    err_path = session.logs / "two-ports.err"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen(
            ["wine", str(program), "--headless", "--port", str(ports[0]), "--port", str(ports[1]),
             "--seed", str(SEED)],
            env=session.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            end = time.monotonic() + DEADLINE
            while (min(len(pair_entries(wire)) for wire in wires.values()) < PAIRS
                   and time.monotonic() < end):
                masters = {lines[port].master: port for port in ports}
                for ready in select.select(list(masters), [], [], 0.5)[0]:
                    try:
                        wires[masters[ready]] += os.read(ready, 4096)
                    except BlockingIOError:
                        pass
        finally:
            process.kill()
            process.wait()
            for line in lines.values():
                line.close()
    faults = []
    for index, port in enumerate(ports):
        entries = pair_entries(wires[port])[:PAIRS]
        if entries != mt_nibbles(SEED + index, PAIRS):
            faults.append(f"COM{port}: pairs {entries}, the seed gives "
                          f"{mt_nibbles(SEED + index, PAIRS)}")
    output = out_path.read_bytes().decode("utf-8", errors="replace")
    for index, port in enumerate(ports):
        for expected in (rf"\] COM{port}: Seed: {SEED + index}\.\r?\n",
                         rf"\] COM{port}: Connected, testing\.\.\.\r?\n"):
            if not re.search(expected, output):
                faults.append(f"two-port output lacks {expected!r}: {output!r}")
    return faults


def check_headless_pairs(session, program: Path):
    line = PtyLine(session.prefix / "dosdevices", HEADLESS_PORT)
    out_path = session.logs / "headless.out"
    err_path = session.logs / "headless.err"
    wire = b""
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen(
            ["wine", str(program), "--headless", "--port", str(HEADLESS_PORT), "--seed", str(SEED)],
            env=session.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            wire = line.read_until(lambda wire: len(pair_entries(wire)) >= PAIRS,
                                   time.monotonic() + DEADLINE)
        finally:
            process.kill()
            process.wait()
            line.close()
    faults = []
    entries = pair_entries(wire)[:PAIRS]
    if entries != mt_nibbles(SEED, PAIRS):
        faults.append(f"headless pairs {entries}, the seed gives {mt_nibbles(SEED, PAIRS)}")
    output = out_path.read_bytes().decode("utf-8", errors="replace")
    for expected in (rf"\] Seed: {SEED}\.\r?\n", r"\] Connected, testing\.\.\.\r?\n"):
        if not re.search(expected, output):
            faults.append(f"headless output lacks {expected!r}: {output!r}")
    return faults
