"""The computed receiver under load, rows of their own in scripts/bench
(--only sky): 64 --virtual endpoints in one process, each a route with a sky
of four systems writing all ten sentences ten times a second (CPU, resident
memory, and the epochs every endpoint delivered), and one endpoint at twenty
epochs a second (its epoch jitter p99 beside the far end's own floor,
measured in the same run). Runs within scripts/bench, or on its own:

    python3 tests/bench/sky_load.py --program build/bench/src/console/gnss-emulator [--quick]
"""

import contextlib
import os
import statistics
import sys
import tempfile
import time

import figures
import report
from far_end import BeatReader, now
from isolation import jitter_p99, sleep_until
from figures import percentile
from program import VirtualEndpoints, cpu_seconds, rss_bytes

MS = 1000.0
MB = 1024 * 1024
ENDPOINTS = 64
SETTLE = 3.0  # past the start and the first epochs
# All ten sentences of four systems at the chosen rate; the line's rate is
# the lowest that carries them (docs/scenarios.md, the line's capacity).
SCENARIO = """\
name = "Bench sky"
[stream]
source = "route"
interval_ms = {interval_ms}
[route]
waypoints = [[48.858, 2.294, 35.0], [48.861, 2.335, 42.0], [48.853, 2.349, 38.0]]
speed_knots = 30.0
[sky]
systems = ["gps", "glonass", "galileo", "beidou"]
[output]
sentences = ["GGA", "RMC", "GLL", "GNS", "GSA", "GSV", "VTG", "ZDA", "GST", "HDT"]
talker = "GN"
nmea = "4.11"
[line]
baud = {baud}
"""
EPOCH = (b"$GNGGA", b"$GNHDT")  # the first and the last sentence of an epoch
LOAD = {"interval_ms": 100, "baud": 230400}
FAST = {"interval_ms": 50, "baud": 460800}


def sizes(quick):
    if quick:
        return {"floor_seconds": 10, "load_seconds": 20, "fast_seconds": 30}
    return {"floor_seconds": 30, "load_seconds": 60, "fast_seconds": 120}


@contextlib.contextmanager
def scenario_file(settings):
    with tempfile.TemporaryDirectory(prefix="gnss-bench-sky-") as folder:
        path = os.path.join(folder, "sky.toml")
        with open(path, "w", encoding="utf-8") as file:
            file.write(SCENARIO.format(**settings))
        yield path


def epochs_in(stream, start, end):
    return [epoch for epoch in stream["pairs"] if start <= epoch[0] <= end]


def many_endpoints(binary, seconds):
    """ENDPOINTS endpoints in one process at LOAD, every device side held open
    and read by one reader process: CPU of all the program's threads over
    seconds after a settle, resident memory at the end, and per endpoint
    the epochs read whole in the span and their jitter p99."""
    with contextlib.ExitStack() as stack:
        path = stack.enter_context(scenario_file(LOAD))
        run = VirtualEndpoints(binary, ENDPOINTS, extra=["--scenario", path], start_timeout=60)
        stack.callback(run.close)
        reader = BeatReader(run.links, timeout=60, epoch=EPOCH)
        stack.callback(reader.close)
        time.sleep(SETTLE)
        cpu_start, wall_start = cpu_seconds(run.pid), now()
        sleep_until(wall_start + seconds)
        cpu, wall = cpu_seconds(run.pid) - cpu_start, now() - wall_start
        rss = rss_bytes(run.pid)
        stalls = len(run.log_lines("Output stalled"))
        reader.close()
    period = LOAD["interval_ms"] / MS
    due = wall / period
    streams = reader.streams or [{"pairs": []}] * ENDPOINTS
    whole = [[epoch for epoch in epochs_in(stream, wall_start, wall_start + wall)
              if epoch[1] is not None] for stream in streams]
    return {"cpu": cpu / wall, "rss": rss, "stalls": stalls,
            "delivered": [len(epochs) / due for epochs in whole],
            "jitter": [jitter_p99([epoch[0] for epoch in epochs]) for epochs in whole],
            "epoch_bytes": statistics.median(epoch[2] for epochs in whole for epoch in epochs)
            if any(whole) else 0}


def one_fast_endpoint(binary, seconds):
    """One endpoint at FAST, read by the reader process: its epochs' starts."""
    with contextlib.ExitStack() as stack:
        path = stack.enter_context(scenario_file(FAST))
        run = VirtualEndpoints(binary, 1, extra=["--scenario", path])
        stack.callback(run.close)
        reader = BeatReader(run.links, epoch=EPOCH)
        stack.callback(reader.close)
        span_start = now() + SETTLE
        sleep_until(span_start + seconds)
        span_end = now()
        reader.close()
    stream = (reader.streams or [{"pairs": []}])[0]
    starts = [epoch[0] for epoch in epochs_in(stream, span_start, span_end)]
    gaps = [later - earlier for earlier, later in zip(starts, starts[1:])]
    return {"jitter": jitter_p99(starts), "mean": statistics.fmean(gaps) if gaps else float("nan"),
            "epochs": len(starts), "due": (span_end - span_start) / (FAST["interval_ms"] / MS)}


def measure(binary, size, say):
    result = {}
    say(f"sky: the far end's own floor, {size['floor_seconds']} s")
    result["floor"] = figures.far_end_floor(size["floor_seconds"])["delay"]
    say(f"sky: {ENDPOINTS} endpoints, ten sentences of four systems "
        f"{MS / LOAD['interval_ms']:.0f} times a second, {size['load_seconds']} s")
    result["load"] = many_endpoints(binary, size["load_seconds"])
    say(f"sky: one endpoint {MS / FAST['interval_ms']:.0f} times a second, "
        f"{size['fast_seconds']} s")
    result["fast"] = one_fast_endpoint(binary, size["fast_seconds"])
    return result


def rows(runs):
    """The rows and their notes, from one or more measure() results."""
    Row = report.Row
    floor_p99 = [percentile(run["floor"], 0.99) * MS for run in runs]
    load = [run["load"] for run in runs]
    fast = [run["fast"] for run in runs]
    cpu = [each["cpu"] * 100 for each in load]
    memory = [each["rss"] / MB for each in load]
    fast_jitter = [each["jitter"] * MS for each in fast]
    bounds = [value + 0.5 for value in floor_p99]
    rate = MS / LOAD["interval_ms"]
    table = [
        Row("sky: the far end's own floor, no program, p99", "ms", floor_p99),
        Row(f"{ENDPOINTS} endpoints, {rate:.0f} fixes a second, all ten sentences, four "
            "systems: CPU", "% of a core", cpu, 10.0, "≤ 10 %", all(v <= 10.0 for v in cpu)),
        Row(f"{ENDPOINTS} endpoints, {rate:.0f} fixes a second, all ten sentences, four "
            "systems: resident memory", "MiB", memory, 64.0, "≤ 64 MiB",
            all(v <= 64.0 for v in memory)),
        Row(f"{ENDPOINTS} sky endpoints: epochs read whole ÷ epochs due, worst endpoint", "",
            [min(each["delivered"], default=0.0) for each in load]),
        Row(f"{ENDPOINTS} sky endpoints: worst endpoint's epoch jitter p99", "ms",
            [max(each["jitter"], default=float("inf")) * MS for each in load]),
        Row(f"one endpoint at {MS / FAST['interval_ms']:.0f} fixes a second: epoch jitter p99, "
            "read directly", "ms", fast_jitter, statistics.median(bounds),
            "≤ the floor's p99 + 0.5 ms",
            all(value <= bound for value, bound in zip(fast_jitter, bounds))),
        Row(f"one endpoint at {MS / FAST['interval_ms']:.0f} fixes a second: mean interval", "ms",
            [each["mean"] * MS for each in fast], float(FAST["interval_ms"])),
    ]
    notes = [
        f"Sky load: {ENDPOINTS} --virtual endpoints in one headless process, each playing a "
        "route (three waypoints, 30 knots) with a sky of GPS, GLONASS, Galileo and BeiDou on "
        "their nominal orbits, all ten sentences (GGA, RMC, GLL, GNS, GSA, GSV, VTG, ZDA, GST, "
        f"HDT) under GN in NMEA 4.11, every {LOAD['interval_ms']} ms, [line] baud = "
        f"{LOAD['baud']} (the lowest rate that carries them at this rate: a virtual port is "
        "a line, and the load refuses a faster output). Every device side is held open and "
        "read by one reader process of the bench's (one epoll), which stamps each epoch's "
        "first byte; CPU of all the program's threads over the span after a settle of "
        f"{SETTLE:.0f} s, resident memory at its end. 'Epochs read whole' counts, per "
        "endpoint, the epochs whose first and last sentence the reader saw in the span, "
        "against the span ÷ the interval. Per repeat: " + "; ".join(
            f"{each['epoch_bytes']:.0f} bytes an epoch (median), {each['stalls']} stall "
            "entries in the log" for each in load) + ".",
        f"Sky at {MS / FAST['interval_ms']:.0f} fixes a second: one --virtual endpoint, the same "
        f"route and output every {FAST['interval_ms']} ms ([line] baud = {FAST['baud']}), read "
        "by the reader process; jitter is the 99th percentile of each interval between epoch "
        "starts from the mean interval, held to the far end's own floor (figures."
        "far_end_floor, measured first in each repeat) p99 + 0.5 ms. Epochs per repeat: "
        + "; ".join(f"{each['epochs']} of {each['due']:.0f} due" for each in fast) + ".",
    ]
    return table, notes


def main():
    return report.run_alone(__doc__, measure, sizes, rows)


if __name__ == "__main__":
    sys.exit(main())
