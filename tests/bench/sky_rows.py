"""The time one epoch's sky takes: the helper program gnss-sky-time runs
ComputeSky for four systems (96 satellites on their nominal orbits) over many
epochs of a moving receiver, timing batches of 100."""

import json
import statistics
import subprocess

from report import Row

EPOCHS = {True: 20000, False: 200000}
GOAL_US = 50.0


def measure(program, quick):
    """Microseconds per epoch, one figure a batch of 100 epochs."""
    result = subprocess.run([program, str(EPOCHS[quick])], capture_output=True, text=True,
                            check=True, timeout=600, env={"PATH": "/usr/bin:/bin"})
    return json.loads(result.stdout)


def rows(runs, quick):
    p50 = [statistics.median(run["microseconds"]) for run in runs]
    p99 = [sorted(run["microseconds"])[int(len(run["microseconds"]) * 0.99)] for run in runs]
    in_view = statistics.mean(run["in_view"] for run in runs)
    table = [
        Row("computing one epoch's sky (four systems): time", "µs", p50, GOAL_US,
            f"≤ {GOAL_US:.0f} µs", all(value <= GOAL_US for value in p50)),
        Row("computing one epoch's sky (four systems): p99 of batches", "µs", p99),
    ]
    notes = [
        f"Sky: ComputeSky for GPS, GLONASS, Galileo and BeiDou on their nominal orbits (96 "
        f"satellites, {in_view:.1f} in view on average), {EPOCHS[quick]} epochs 100 ms apart "
        "of a receiver moving from 40° N to the pole, in a process of its own "
        "(tests/bench/sky_time.cpp); each figure is the mean of a batch of 100 epochs timed "
        "together, the row the median batch (goal) and the 99th percentile batch."]
    return table, notes
