"""--scenario in the Windows program under Wine: a file with an error exits
with status 2 and names its place, and --headless --port N --scenario FILE
plays a route over a mapped pseudo-terminal, across midnight."""

import re
import subprocess
import time
from pathlib import Path

from far_end import PtyLine

SCENARIO_PORT = 23
DEADLINE = 120.0  # a first start of a Wine program can be slow
ROUTE = """\
name = "Wine route"
[stream]
source = "route"
interval_ms = 200
[route]
waypoints = [[48.858, 2.294, 35.0], [48.861, 2.335, 42.0]]
speed_knots = 30.0
start_time = "2026-12-15T23:59:59.000Z"
"""
# The first message, and the sixth, a second later: after midnight; times in
# hundredths, since 200 ms is no whole second.
FIRST_RMC = re.compile(rb"\$GPRMC,235959\.00,A,4851\.48000,N,00217\.64000,E,030\.0,")
LATER_RMC = re.compile(rb"\$GPRMC,000000\.00,A,[^\r]*,161226,,,A\*[0-9A-F]{2}\r\n")


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def check_scenarios(session, program: Path):
    """Returns the faults found (empty when all is well)."""
    faults = []
    bad = session.logs / "bad-scenario.toml"
    bad.write_text('[stream]\nsorce = "route"\n')
    err_path = session.logs / "bad-scenario.err"
    with open(err_path, "wb") as err:
        code = subprocess.run(["wine", str(program), "--headless", "--port", str(SCENARIO_PORT),
                               "--scenario", windows_path(bad)],
                              env=session.env, stdout=subprocess.DEVNULL, stderr=err,
                              stdin=subprocess.DEVNULL, timeout=DEADLINE).returncode
    text = err_path.read_bytes().decode(errors="replace")
    if code != 2 or not re.search(r"bad-scenario\.toml:2:1: .*sorce", text):
        faults.append(f"bad scenario: exit {code}, stderr {text!r}")

    route = session.logs / "route.toml"
    route.write_text(ROUTE)
    line = PtyLine(session.prefix / "dosdevices", SCENARIO_PORT)
    out_path = session.logs / "scenario.out"
    wire = b""
    with open(out_path, "wb") as out, open(session.logs / "scenario.err", "wb") as err:
        process = subprocess.Popen(
            ["wine", str(program), "--headless", "--port", str(SCENARIO_PORT),
             "--scenario", windows_path(route)],
            env=session.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            wire = line.read_until(lambda wire: wire.count(b"$GPRMC") >= 7,
                                   time.monotonic() + DEADLINE)
        finally:
            process.kill()
            process.wait()
            line.close()
    if not FIRST_RMC.search(wire) or not LATER_RMC.search(wire):
        faults.append(f"route over COM{SCENARIO_PORT}: {wire[:600]!r}")
    output = out_path.read_bytes().decode("utf-8", errors="replace")
    if not re.search(r"\] Scenario: Wine route\.\r?\n", output):
        faults.append(f"scenario output lacks its name: {output!r}")
    return faults
