"""--scenario in the Windows program under Wine: a file with an error exits
with status 2 and names its place, --headless --port N --scenario FILE
plays a route over a mapped pseudo-terminal, across midnight, and a route
with a sky of two systems writes its satellites in GSA and GSV, every
sentence with its checksum, every satellite used in view."""

import re
from functools import reduce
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


# Two epochs a second: sixteen satellites of each system in view at most
# need up to 1750 of the 1920 bytes a second of the COM port's 19200 baud.
SKY_ROUTE = ROUTE.replace('name = "Wine route"', 'name = "Wine sky"').replace(
    "2026-12-15T23:59:59.000Z", "2026-12-15T09:00:00.000Z").replace(
    "interval_ms = 200", "interval_ms = 500") + """\
[sky]
systems = ["galileo", "gps"]
[output]
sentences = ["GGA", "GSA", "GSV", "RMC"]
talker = "GN"
nmea = "4.11"
"""
SKY_EPOCHS = 5
SENTENCE = re.compile(rb"\$([A-Z]{2})([A-Z]{3}),([^*\r\n]*)\*([0-9A-F]{2})\r\n")
# GSV's talker and signal ID, GSA's system ID (NMEA 4.11): GPS L1 C/A, Galileo E1.
SYSTEMS = {"GP": ("1", "1"), "GA": ("3", "7")}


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


def sky_epoch_faults(sentences):
    """What is wrong with one epoch's sentences (GGA, GSAs, GSVs, RMC as
    (talker, kind, fields)): each system's GSV group whole and its GSA's
    satellites among those in view, one set of DOPs, GGA's count and HDOP
    those of the GSAs."""
    faults = []
    in_view, used, dops, groups = {}, {}, set(), {}
    for talker, kind, fields in sentences:
        if kind == "GSA":
            system = next((t for t, (sid, _) in SYSTEMS.items() if sid == fields[-1]), None)
            if talker != "GN" or system is None or system in used:
                faults.append(f"GSA {fields}")
                continue
            used[system] = [int(value) for value in fields[2:14] if value]
            dops.add(tuple(fields[14:17]))
        elif kind == "GSV":
            if fields[-1] != SYSTEMS.get(talker, ("", ""))[1]:
                faults.append(f"{talker}GSV signal ID {fields[-1]}")
            groups.setdefault(talker, []).append((int(fields[0]), int(fields[1]), int(fields[2])))
            in_view.setdefault(talker, []).extend(
                int(fields[index]) for index in range(3, len(fields) - 1, 4))
    if set(groups) != set(SYSTEMS) or set(used) != set(SYSTEMS):
        faults.append(f"systems: GSV {sorted(groups)}, GSA {sorted(used)}")
    for talker, parts in groups.items():
        total = parts[0][0]
        if parts != [(total, index + 1, len(in_view[talker])) for index in range(total)]:
            faults.append(f"{talker}GSV group {parts} for {len(in_view[talker])} in view")
    for talker, numbers in used.items():
        if not numbers or not set(numbers) <= set(in_view.get(talker, [])):
            faults.append(f"{talker} used {numbers}, in view {in_view.get(talker)}")
    gga = next((fields for _, kind, fields in sentences if kind == "GGA"), None)
    if len(dops) != 1 or gga is None:
        faults.append(f"DOPs {dops}")
    elif int(gga[6]) != sum(len(numbers) for numbers in used.values()) \
            or gga[7] != next(iter(dops))[1]:
        faults.append(f"GGA {gga} against GSA {used} {dops}")
    return faults


def check_sky_scenario(session, program: Path):
    """Returns the faults found (empty when all is well)."""
    route = session.logs / "sky-route.toml"
    route.write_text(SKY_ROUTE)
    line = PtyLine(session.prefix / "dosdevices", SCENARIO_PORT)
    out_path = session.logs / "sky-scenario.out"
    wire = b""
    with open(out_path, "wb") as out, open(session.logs / "sky-scenario.err", "wb") as err:
        process = subprocess.Popen(
            ["wine", str(program), "--headless", "--port", str(SCENARIO_PORT), "--seed", "7",
             "--scenario", windows_path(route)],
            env=session.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            wire = line.read_until(lambda wire: wire.count(b"$GNRMC") >= SKY_EPOCHS + 1,
                                   time.monotonic() + DEADLINE)
        finally:
            process.kill()
            process.wait()
            line.close()
    faults = []
    matches = list(SENTENCE.finditer(wire))
    # Nothing but whole sentences on the line (a first one cut by the start
    # of the read is not possible: the port is opened before the program).
    if b"".join(match.group(0) for match in matches) != wire[:matches[-1].end() if matches else 0]:
        faults.append(f"sky route: bytes that are no sentence in {wire[:400]!r}")
    epochs, epoch = [], None
    for match in matches:
        body = match.group(0)[1:match.group(0).index(b"*")]
        if reduce(lambda total, byte: total ^ byte, body, 0) != int(match.group(4), 16):
            faults.append(f"checksum of {match.group(0)!r}")
        talker, kind = match.group(1).decode(), match.group(2).decode()
        fields = match.group(3).decode().split(",")
        if kind == "GGA":
            epoch = []
        if epoch is not None:
            epoch.append((talker, kind, fields))
        if kind == "RMC" and epoch is not None:
            epochs.append(epoch)
            epoch = None
    if len(epochs) < SKY_EPOCHS:
        faults.append(f"sky route over COM{SCENARIO_PORT}: {len(epochs)} epochs in {wire[:600]!r}")
    for index, sentences in enumerate(epochs):
        kinds = [talker + kind for talker, kind, _ in sentences]
        if kinds[0] != "GNGGA" or kinds[-1] != "GNRMC":
            faults.append(f"epoch {index}: {kinds}")
        faults += [f"epoch {index}: {fault}" for fault in sky_epoch_faults(sentences)]
    output = out_path.read_bytes().decode("utf-8", errors="replace")
    if not re.search(r"\] Scenario: Wine sky\.\r?\n", output):
        faults.append(f"sky scenario output lacks its name: {output!r}")
    return faults
