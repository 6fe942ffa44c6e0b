"""Receivers that never wait for one another, rows of their own in
scripts/bench: one endpoint among 64 whose device stops reading (or reads
10 bytes a second) while the other 63 are read and queried; replies timed
plainly on one pseudo-terminal; the pace of 64 --pace endpoints; 1000 idle
endpoints in one process; and the window's pair beat beside the headless
one. The far end's own floor (figures.far_end_floor) is measured in the same
run, and the goals that name it use that run's. Runs within scripts/bench, or
on its own:

    python3 tests/bench/isolation.py --program build/bench/src/console/gnss-emulator \\
        [--quick] [--rows held,slow,direct,paced,many,window]
"""

import contextlib
import os
import resource
import statistics
import sys
import termios
import threading
import time
import tty

import figures
import report
from far_end import BeatReader, now, wire_seconds
from figures import BAUD, PAIR_PERIOD, QUERIES, percentile
from program import StartFailed, VirtualEndpoints, WindowEmulator, Xvfb, cpu_seconds, rss_bytes

MS = 1000.0
MB = 1024 * 1024
ENDPOINTS = 64
MANY = 1000
QUERY_EVERY = 1.0         # each endpoint read in the held and slow runs: a query a second
DIRECT_EVERY = 0.05       # the plain reply latency: a query every 50 ms
FILL_QUERIES = 4000       # at most, written to the held endpoint to fill its line
FILL_BATCH = 20           # queries a batch, one batch every FILL_EVERY
FILL_EVERY = 0.02
SLOW_BYTES_A_SECOND = 10
SETTLE = 3.0              # past the start and the first pairs
STALLED = "Output stalled: the device takes no bytes"
RESUMED = "Output moving again"
ROWS = ("held", "slow", "direct", "paced", "many", "window")


def sizes(quick):
    if quick:
        return {"floor_seconds": 10, "held_seconds": 15, "direct_queries": 200,
                "paced_seconds": 15, "many_settle": 5, "many_seconds": 10, "window_seconds": 30}
    return {"floor_seconds": 30, "held_seconds": 40, "direct_queries": 1000,
            "paced_seconds": 60, "many_settle": 10, "many_seconds": 30, "window_seconds": 120}


def sleep_until(moment):
    time.sleep(max(0.0, moment - now()))


def query_lines():
    return [query + b"\r\n" for query, _ in QUERIES]


def longest_interval(starts, span_start, span_end):
    """The longest interval between pair starts that overlaps the span
    (infinite when fewer than two pairs came near it)."""
    gaps = [later - earlier for earlier, later in zip(starts, starts[1:])
            if later >= span_start and earlier <= span_end]
    return max(gaps, default=float("inf"))


def jitter_p99(starts):
    """The 99th percentile of each interval's distance from the mean one."""
    gaps = [later - earlier for earlier, later in zip(starts, starts[1:])]
    if len(gaps) < 2:
        return float("nan")
    mean = statistics.fmean(gaps)
    return percentile([abs(gap - mean) for gap in gaps], 0.99)


def open_device_side(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd, termios.TCSANOW)
    return fd


class SlowReader:
    """A device that reads its line one byte at a time, rate bytes a second,
    on a thread of its own."""

    def __init__(self, fd, rate):
        self.fd, self.gap = fd, 1.0 / rate
        self.read = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        due = now()
        while not self._stop.wait(max(0.0, due - now())):
            try:
                self.read += len(os.read(self.fd, 1))
            except BlockingIOError:
                pass
            except OSError:
                return
            due += self.gap

    def close(self):
        self._stop.set()
        self._thread.join(timeout=2)


def fill_until_stalled(fd, run, name, deadline):
    """Writes queries to the endpoint's device side, FILL_BATCH every
    FILL_EVERY, until its stall entry is in the log (or FILL_QUERIES went in,
    or the deadline); returns the queries written and when the entry was
    seen (None: not by the deadline)."""
    lines = query_lines()
    data = b"".join(lines[index % len(lines)] for index in range(FILL_QUERIES))
    batch = sum(len(lines[index % len(lines)]) for index in range(FILL_BATCH))
    marker = f"{name}: {STALLED}".encode()
    written = 0
    tick = now()
    with open(run.log_path, "rb") as log:
        tail = b""
        while now() < deadline:
            tail = tail[-len(marker):] + log.read()
            if marker in tail:
                return data[:written].count(b"\r\n"), now()
            if written < len(data):
                try:
                    written += os.write(fd, data[written:written + batch])
                except BlockingIOError:
                    pass
            tick += FILL_EVERY
            sleep_until(tick)
    return data[:written].count(b"\r\n"), None


def held_line(binary, seconds, read_rate=None):
    """64 endpoints in one process. Endpoint 0's device side is held open and
    not read (read_rate: read that many bytes a second) while queries fill
    its line until it stalls; the other 63 are read by one reader process,
    which sends each a query a second (their turns spread over the second)
    and stamps the pairs and replies."""
    with contextlib.ExitStack() as stack:
        run = VirtualEndpoints(binary, ENDPOINTS)
        stack.callback(run.close)
        held = open_device_side(run.links[0])
        stack.callback(os.close, held)
        if read_rate:
            stack.callback(SlowReader(held, read_rate).close)
        span_start = now() + SETTLE
        span_end = span_start + seconds
        reader = BeatReader(run.links[1:], query_lines(), QUERY_EVERY, span_start, span_end)
        stack.callback(reader.close)
        sleep_until(span_start)
        filled, stalled_at = fill_until_stalled(held, run, run.links[0], span_end)
        sleep_until(span_end + 1.0)  # the last replies
        reader.close()
        stalls = len(run.log_lines(f"{run.links[0]}: {STALLED}"))
        resumes = len(run.log_lines(f"{run.links[0]}: {RESUMED}"))
    streams = reader.streams
    replies = [reply for stream in streams for reply in stream["replies"]]
    answered = [first - sent for sent, first in replies if first is not None]
    unanswered = len(replies) - len(answered)
    longest = [longest_interval([pair[0] for pair in stream["pairs"]], span_start, span_end)
               for stream in streams]
    return {
        "longest_interval": max(longest, default=float("inf")),
        "slowest_reply": max(answered, default=float("inf")) if not unanswered else float("inf"),
        "queries": len(replies), "unanswered": unanswered, "filled": filled,
        "stalled_after": stalled_at - span_start if stalled_at else None,
        "stalls": stalls, "resumes": resumes, "read_rate": read_rate,
    }


def direct_replies(binary, count):
    """One endpoint; count queries DIRECT_EVERY apart, each written whole by
    the reader process, which stamps the reply's first byte."""
    with contextlib.ExitStack() as stack:
        run = VirtualEndpoints(binary, 1)
        stack.callback(run.close)
        start = now() + SETTLE
        end = start + count * DIRECT_EVERY
        reader = BeatReader(run.links, query_lines(), DIRECT_EVERY, start, end)
        stack.callback(reader.close)
        sleep_until(end + 1.0)
    replies = reader.streams[0]["replies"] if reader.streams else []
    latency = [first - sent for sent, first in replies if first is not None]
    return {"latency": latency, "queries": len(replies), "unanswered": len(replies) - len(latency)}


def paced(binary, seconds):
    """64 --pace endpoints in one process, read by one reader process: each
    pair's first byte after its due time (the last pair's last byte + the
    period) and its last byte after its first beside its wire time."""
    with contextlib.ExitStack() as stack:
        run = VirtualEndpoints(binary, ENDPOINTS, extra=["--pace"])
        stack.callback(run.close)
        reader = BeatReader(run.links)
        stack.callback(reader.close)
        span_start = now() + SETTLE
        time.sleep(SETTLE + seconds)
        span_end = now()
    late, off_wire, sizes_seen = [], [], []
    for stream in reader.streams:
        pairs = stream["pairs"]
        for earlier, later in zip(pairs, pairs[1:]):
            if span_start <= later[0] <= span_end and earlier[1] is not None:
                late.append(later[0] - (earlier[0] + earlier[1] + PAIR_PERIOD))
        for start, write, size in pairs:
            if span_start <= start <= span_end and write is not None:
                off_wire.append(write - wire_seconds(size, BAUD))
                sizes_seen.append(size)
    return {"late": late, "off_wire": off_wire,
            "pair_bytes": statistics.median(sizes_seen) if sizes_seen else 0}


@contextlib.contextmanager
def file_limit_raised():
    """The open-file soft limit raised to the hard one (the programs started
    meanwhile inherit it); yields (soft, hard)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    try:
        yield hard, hard
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def many_idle(binary, count, settle, seconds):
    """count endpoints in one process, every device side held open and read
    by one reader process: CPU over seconds after settle, resident memory
    at the end, and how many endpoints sent pairs meanwhile."""
    with file_limit_raised() as (limit, hard), contextlib.ExitStack() as stack:
        try:
            run = VirtualEndpoints(binary, count, start_timeout=120)
        except StartFailed as failure:
            return {"failed": f"{failure} (open-file limit {limit}, hard {hard})", "count": count}
        stack.callback(run.close)
        try:
            reader = BeatReader(run.links, timeout=120)
        except (OSError, RuntimeError) as failure:
            return {"failed": f"the reader did not open the {count} device sides: {failure} "
                              f"(open-file limit {limit}, hard {hard})", "count": count}
        stack.callback(reader.close)
        time.sleep(settle)
        cpu_start, wall_start = cpu_seconds(run.pid), now()
        time.sleep(seconds)
        cpu, wall = cpu_seconds(run.pid) - cpu_start, now() - wall_start
        rss = rss_bytes(run.pid)
    beating = sum(1 for stream in reader.streams
                  if any(wall_start <= pair[0] <= wall_start + wall for pair in stream["pairs"]))
    return {"cpu": cpu / wall, "rss": rss, "beating": beating, "count": count, "limit": limit}


def window_beside_headless(binary, seconds):
    """The window program under Xvfb, connected on a mapped COM port (its
    controlling side read directly), and a headless run beside it, both
    idle and read by one reader process: each one's pair jitter p99."""
    with contextlib.ExitStack() as stack:
        display = Xvfb()
        stack.callback(display.close)
        window = WindowEmulator(binary, connect=True, env=display.env())
        stack.callback(window.close)
        headless = VirtualEndpoints(binary, 1)
        stack.callback(headless.close)
        reader = BeatReader([window.master, headless.links[0]])
        stack.callback(reader.close)
        span_start = now() + SETTLE
        time.sleep(SETTLE + seconds)
        span_end = now()
        ended = window.process.poll()
    starts = [[pair[0] for pair in stream["pairs"] if span_start <= pair[0] <= span_end]
              for stream in reader.streams] or [[], []]
    return {"window": jitter_p99(starts[0]), "headless": jitter_p99(starts[1]),
            "pairs": [len(each) for each in starts],
            "failed": None if ended is None else f"the window program ended with status {ended}"}


def measure(binary, size, say, only=ROWS):
    """The far end's floor, then the rows named in only; a dict of results."""
    result = {}
    say(f"isolation: the far end's own floor, {size['floor_seconds']} s")
    result["floor"] = figures.far_end_floor(size["floor_seconds"])["delay"]
    if "held" in only:
        say(f"isolation: one held line among {ENDPOINTS}, {size['held_seconds']} s")
        result["held"] = held_line(binary, size["held_seconds"])
    if "slow" in only:
        say(f"isolation: a device reading {SLOW_BYTES_A_SECOND} bytes/s among {ENDPOINTS}, "
            f"{size['held_seconds']} s")
        result["slow"] = held_line(binary, size["held_seconds"], SLOW_BYTES_A_SECOND)
    if "direct" in only:
        say(f"isolation: {size['direct_queries']} replies on a pseudo-terminal")
        result["direct"] = direct_replies(binary, size["direct_queries"])
    if "paced" in only:
        say(f"isolation: {ENDPOINTS} --pace endpoints, {size['paced_seconds']} s")
        result["paced"] = paced(binary, size["paced_seconds"])
    if "many" in only:
        say(f"isolation: {MANY} idle endpoints in one process, {size['many_seconds']} s")
        result["many"] = many_idle(binary, MANY, size["many_settle"], size["many_seconds"])
    if "window" in only:
        say(f"isolation: the window beside a headless run, {size['window_seconds']} s")
        result["window"] = window_beside_headless(binary, size["window_seconds"])
    return result


def rows(runs):
    """The rows and their notes, from one or more measure() results."""
    Row = report.Row
    p99 = lambda values: percentile(values, 0.99)
    floor_p99 = [p99(run["floor"]) * MS for run in runs]
    floor_max = [max(run["floor"], default=float("inf")) * MS for run in runs]
    result = [
        Row("isolation: the far end's own floor, no program, p99", "ms", floor_p99),
        Row("isolation: the far end's own floor, no program, max", "ms", floor_max),
    ]
    notes = [
        "Isolation: the far end's own floor is measured first in each repeat, as for the "
        "chatty device (figures.far_end_floor: a paced writer process and a reader thread of "
        "the bench's on a pseudo-terminal pair, no program); the goals below that name the "
        "floor use that repeat's p99 or max."]

    def bounded(name, unit, values, bounds, goal):
        """A row held to a bound of its own repeat (from its floor)."""
        return Row(name, unit, values, statistics.median(bounds), goal,
                   all(value <= bound for value, bound in zip(values, bounds)))

    for key, label in (("held", f"one held line among {ENDPOINTS}"),
                       ("slow", f"a device reading {SLOW_BYTES_A_SECOND} bytes/s among "
                                f"{ENDPOINTS}")):
        found = [run[key] for run in runs if key in run]
        if not found:
            continue
        floors = [run_max for run, run_max in zip(runs, floor_max) if key in run]
        result.append(bounded(f"{label}: the others' longest pair interval", "ms",
                              [each["longest_interval"] * MS for each in found],
                              [1002.0 + value for value in floors],
                              "≤ 1002 ms + the floor's max"))
        result.append(bounded(f"{label}: the others' slowest reply", "ms",
                              [each["slowest_reply"] * MS for each in found],
                              [2.0 + value for value in floors], "≤ 2 ms + the floor's max"))
        stalled = [each["stalled_after"] if each["stalled_after"] is not None else float("inf")
                   for each in found]
        if key == "held":
            result.append(Row(f"{label}: its stall logged, after the fill began", "s", stalled,
                              None, "logged", all(value != float("inf") for value in stalled)))
        notes.append(
            f"{label[0].upper() + label[1:]}: {ENDPOINTS} --virtual endpoints in one process. "
            "Endpoint 0's device side is held open and "
            + ("never read" if key == "held"
               else f"read one byte at a time, {SLOW_BYTES_A_SECOND} bytes a second")
            + f"; queries go to it, {FILL_BATCH} every {FILL_EVERY * MS:.0f} ms, until its "
            f"stall entry is in the log (at most {FILL_QUERIES}), so that its replies fill the "
            f"line. The other {ENDPOINTS - 1} are read by one reader process (one epoll), which "
            f"also writes each of them a query every {QUERY_EVERY:.0f} s, their turns spread "
            "over the second, each whole in one write; a reply is timed from the query's write "
            "to the reader's stamp of the reply's first byte (an unanswered query counts as an "
            "endless reply). The longest pair interval is the longest between pair starts of "
            "any of them over the span. Per repeat: " + "; ".join(
                f"{each['queries']} queries, {each['unanswered']} unanswered; "
                f"{each['filled']} queries to endpoint 0, its stall "
                + (f"logged {each['stalled_after']:.1f} s after the fill began"
                   if each["stalled_after"] is not None else "not logged")
                + f" ({each['stalls']} stall and {each['resumes']} moving-again entries)"
                for each in found) + ".")

    direct = [run["direct"] for run in runs if "direct" in run]
    if direct:
        floors = [value for run, value in zip(runs, floor_p99) if "direct" in run]
        latency_p99 = [p99(each["latency"]) * MS for each in direct]
        latency_max = [max(each["latency"], default=float("inf")) * MS
                       if not each["unanswered"] else float("inf") for each in direct]
        result.append(bounded("reply latency on a pseudo-terminal, query's last byte to the "
                              "reply's first, p99", "ms", latency_p99,
                              [value + 0.5 for value in floors], "≤ the floor's p99 + 0.5 ms"))
        result.append(Row("reply latency on a pseudo-terminal, query's last byte to the reply's "
                          "first, max", "ms", latency_max, 5.0, "≤ 5 ms",
                          all(value <= 5.0 for value in latency_max)))
        notes.append(
            "Reply latency on a pseudo-terminal, plainly: one --virtual endpoint, read by one "
            "reader process of the bench's, which writes the seven queries in turn, one every "
            f"{DIRECT_EVERY * MS:.0f} ms, each whole in one write (no pacing), and stamps the "
            "reply's first byte; from the write's return to that stamp. (The 'reply latency' "
            "rows above time a paced query to the reply's last byte.) " + "; ".join(
                f"{each['queries']} queries, {each['unanswered']} unanswered"
                for each in direct) + ".")

    paced_runs = [run["paced"] for run in runs if "paced" in run]
    if paced_runs:
        late = [p99(each["late"]) * MS for each in paced_runs]
        worst_off = [max((abs(value) for value in each["off_wire"]), default=float("inf")) * MS
                     for each in paced_runs]
        result.append(Row(f"{ENDPOINTS} --pace endpoints: pair's first byte after its due time, "
                          "p99", "ms", late, 2.0, "≤ 2 ms", all(value <= 2.0 for value in late)))
        result.append(Row(f"{ENDPOINTS} --pace endpoints: pair's first-to-last byte off its wire "
                          "time, worst", "ms", worst_off, 1.0, "within ±1 ms",
                          all(value <= 1.0 for value in worst_off)))
        result.append(Row(f"{ENDPOINTS} --pace endpoints: pair's first-to-last byte off its wire "
                          "time, p99", "ms",
                          [p99([abs(value) for value in each["off_wire"]]) * MS
                           for each in paced_runs]))
        notes.append(
            f"Pace: {ENDPOINTS} --pace endpoints in one process (each hands its bytes on at "
            f"{BAUD} baud, 10 bits a byte), read by one reader process. A pair is due the "
            f"period ({PAIR_PERIOD * MS:.0f} ms) after the last byte of the one before it "
            "arrived; its first byte's arrival after that, over every pair of every endpoint. "
            "Its first-to-last byte is set beside its wire time (its bytes × 10 / "
            f"{BAUD} s); a byte arrives once its last bit has, so on a real wire this "
            f"is one byte's time ({wire_seconds(1, BAUD) * MS:.2f} ms) short. " + "; ".join(
                f"{len(each['off_wire'])} pairs of {each['pair_bytes']:.0f} bytes "
                f"(median, {wire_seconds(each['pair_bytes'], BAUD) * MS:.1f} ms on the wire)"
                for each in paced_runs) + ".")

    many = [run["many"] for run in runs if "many" in run]
    if many:
        failed = [each for each in many if "failed" in each]
        cpu = [each.get("cpu", float("nan")) * 100 for each in many]
        memory = [each.get("rss", float("nan")) / MB for each in many]
        result.append(Row(f"{MANY} endpoints in one process, idle: CPU", "% of a core", cpu, 5.0,
                          "≤ 5 %", not failed and all(value <= 5.0 for value in cpu)))
        result.append(Row(f"{MANY} endpoints in one process: resident memory", "MiB", memory,
                          100.0, "≤ 100 MiB", not failed and all(value <= 100.0 for value in memory)))
        notes.append(
            f"Many endpoints: {MANY} --virtual endpoints in one headless process (the open-file "
            "soft limit raised to the hard one first, for the bench and the programs it "
            "starts), every device side held open and read by one reader process; CPU of all "
            "the program's threads over the idle span after a settle, resident memory at its "
            "end. Per repeat: " + "; ".join(
                each["failed"] if "failed" in each else
                f"{each['beating']} of {each['count']} endpoints sent pairs in the span "
                f"(open-file limit {each['limit']})" for each in many) + ".")

    window = [run["window"] for run in runs if "window" in run]
    if window:
        floors = [value for run, value in zip(runs, floor_p99) if "window" in run]
        result.append(bounded("window: pair jitter p99, read directly", "ms",
                              [each["window"] * MS for each in window],
                              [value + 0.5 for value in floors], "≤ the floor's p99 + 0.5 ms"))
        result.append(Row("headless beside the window: pair jitter p99, read directly", "ms",
                          [each["headless"] * MS for each in window]))
        notes.append(
            "Window: the window program under Xvfb, connected (--connect) on COM11 mapped to a "
            "pseudo-terminal of the bench's, whose controlling side is read directly, and at the "
            "same time a headless run on a --virtual endpoint, both idle and read by one reader "
            "process; jitter is the 99th percentile of each interval between pair starts from "
            "the mean interval. Pairs per repeat (window, headless): " + "; ".join(
                f"{each['pairs'][0]}, {each['pairs'][1]}"
                + (f" ({each['failed']})" if each["failed"] else "") for each in window) + ".")
    return result, notes


def main():
    def chosen_rows(parser):
        parser.add_argument("--rows", default=",".join(ROWS),
                            help="which measurements, comma-separated: " + ", ".join(ROWS))

        def only(arguments):
            names = [name for name in arguments.rows.split(",") if name]
            unknown = set(names) - set(ROWS)
            if unknown:
                parser.error("unknown rows: " + ", ".join(sorted(unknown)))
            return [names]
        return only

    return report.run_alone(__doc__, measure, sizes, rows, options=chosen_rows)


if __name__ == "__main__":
    sys.exit(main())
