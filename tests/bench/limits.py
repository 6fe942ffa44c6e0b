"""The figures at the machine's limit: replies as soon as their line is read,
the pair's beat to the deadline, no wake-up while idle but the pair's; and
what the event loop itself adds to a timer's deadline. Each row
holds its figure to its goal, against the peer in the same run where the goal
names it."""

import json
import statistics
import subprocess

import figures
from report import Row

MS = 1000.0
TIMER_INTERVAL_MS = 50


def timer_ticks(quick):
    return 100 if quick else 400


def timer_lateness(program, ticks):
    """The helper program's lateness of loop timers re-armed in their handlers,
    on the loop alone and on the loop beside the window's, in seconds."""
    result = subprocess.run([program, str(ticks), str(TIMER_INTERVAL_MS)], capture_output=True,
                            text=True, check=True, timeout=ticks * TIMER_INTERVAL_MS / 1000 * 4 + 60,
                            env={"QT_QPA_PLATFORM": "offscreen", "PATH": "/usr/bin:/bin"})
    found = json.loads(result.stdout)
    return {name: [value / 1e6 for value in values] for name, values in found.items()}


def limit_rows(runs, ticks):
    rows, notes = [], []
    p99 = lambda values: figures.percentile(values, 0.99)

    latency = runs["latency"]
    single_p99 = [p99(run["latency"]) * MS for run in latency]
    single_max = [max(run["latency"]) * MS if run["latency"] else float("inf") for run in latency]
    rows.append(Row("reply latency at the limit, p99", "ms", single_p99, 8.0, "≤ 8 ms",
                    all(value <= 8.0 for value in single_p99)))
    rows.append(Row("reply latency at the limit, max", "ms", single_max, 15.0, "≤ 15 ms",
                    all(value <= 15.0 for value in single_max)))
    chatty = [p99(run["latency"]) * MS for run in runs["chatty"]]
    rows.append(Row("chatty device at the limit: reply latency, p99", "ms", chatty, 10.0,
                    "≤ 10 ms", all(value <= 10.0 for value in chatty)))
    floors = [run["floor"] for run in runs["chatty"]]
    rows.append(Row("chatty device: the far end's own floor, no program, p50", "ms",
                    [statistics.median(floor["delay"]) * MS for floor in floors]))
    rows.append(Row("chatty device: the far end's own floor, no program, p99", "ms",
                    [p99(floor["delay"]) * MS for floor in floors]))
    rows.append(Row("chatty device: the far end's own floor, no program, max", "ms",
                    [max(floor["delay"]) * MS if floor["delay"] else float("inf")
                     for floor in floors]))

    cadence = runs["cadence"]
    direct = [run["direct"]["jitter"] * MS for run in cadence]
    peer = [run["peer"]["jitter"] * MS for run in cadence]
    rows.append(Row("pair jitter p99, read directly, beside the peer's", "ms", direct,
                    statistics.median(peer), "≤ 1 ms and below the peer's in the same run",
                    all(ours <= 1.0 and ours < theirs for ours, theirs in zip(direct, peer))))
    # Shown as the excess over the second: the interval itself prints whole.
    beyond = [(run["direct"]["mean"] - figures.PAIR_PERIOD) * MS for run in cadence]
    rows.append(Row("mean pair interval on a pseudo-terminal, beyond 1000 ms", "ms", beyond, 0.3,
                    "≤ 1000.3 ms", all(value <= 0.3 for value in beyond)))

    ours = [run["cpu_connected"] * 100 for run in cadence]
    theirs = [run["cpu_peer"] * 100 for run in cadence]
    rows.append(Row("CPU, connected idle, headless, beside the peer's", "% of a core", ours,
                    statistics.median(theirs), "≤ the peer's in the same run",
                    all(a <= b for a, b in zip(ours, theirs))))
    window = [run["cpu_disconnected"] * 100 for run in runs["window"]]
    rows.append(Row("CPU, window never connected, idle", "% of a core", window, 0.05, "≤ 0.05 %",
                    all(value <= 0.05 for value in window)))
    notes.append(
        "At the limit: the same runs as above, held to the goals of replies as soon as their "
        "line is read (5 ms read gap and no wait for a tick), a pair timer to its deadline and no "
        "idle wake-up but the pair's. The pair jitter read directly is set beside the peer's "
        "through gpsd of the same repeat (the peer's own line is gpsd's); the CPU of the "
        "headless run beside gpsfake's own process over the same time.")
    notes.append(
        "The far end's own floor: before each chatty run, the same schedule (a query every 20 ms "
        "at 19200 baud, as long) written by the same writer process into one side of a "
        "pseudo-terminal pair of the bench's own and read by the same reader on the other, no "
        "program between; from the writer's stamp after each line's last byte to the reader's "
        "stamp of it. It holds the far end's scheduling and the pseudo-terminal's hand-over, "
        "which every reply latency above includes too; on a loaded machine it grows with the "
        "load. Lines received: " + ", ".join(
            f"{floor['received']} of {floor['lines']}" for floor in floors) + ".")

    timers = runs.get("timers") or []
    if timers:
        for name, label in (("loop", "the loop alone"),
                            ("loop_beside_window", "the loop beside a busy window")):
            rows.append(Row(f"timer lateness, {label}: p50", "µs",
                            [statistics.median(run[name]) * 1e6 for run in timers]))
            rows.append(Row(f"timer lateness, {label}: p99", "µs",
                            [p99(run[name]) * 1e6 for run in timers]))
            rows.append(Row(f"timer lateness, {label}: max", "µs",
                            [max(run[name]) * 1e6 for run in timers]))
        notes.append(
            f"Timer lateness: what the event loop adds to a deadline. A loop timer of "
            f"{TIMER_INTERVAL_MS} ms re-armed in each handler (as the pair's is after its write), "
            f"{ticks} firings, in a process of its own (tests/bench/timer_lateness.cpp); from each "
            "deadline to the start of its handler. The loop alone, as a run without a window "
            "has it (Asio, whose steady timer is a timerfd with the absolute deadline), and then, "
            "in the same process, the loop on a thread of its own beside the window's message "
            "loop (Qt's offscreen platform), as the window program has it, with the window "
            "thread kept busy by a stream of posted work meanwhile.")
    return rows, notes
