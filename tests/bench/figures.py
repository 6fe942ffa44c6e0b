"""The measurements. Each returns plain numbers (and samples for the plots);
bench.py repeats them and report.py turns them into the table."""

import difflib
import json
import os
import pty
import statistics
import subprocess
import termios
import threading
import time
import tty
from datetime import datetime, timezone

from far_end import BeatReader, FarEnd, PacedWriter, now, wire_seconds
from program import DeviceEmulator, Emulator, WindowEmulator, GpsFake, Gpsd, GpsdWatcher, Xvfb, cpu_seconds, rss_bytes, stop

BAUD = 19200
READ_GAP = 0.005   # a read ends 5 ms after the last byte
CHATTY_PERIOD = 0.020
PAIR_PERIOD = 1.0



def sentence(body):
    """"$", body, "*" and its checksum (the exclusive-or of the body's bytes)."""
    checksum = 0
    for byte in body:
        checksum ^= byte
    return b"$%s*%02X" % (body, checksum)


# The seven queries, each with the length of its reply (CR LF included).
QUERIES = [(sentence(body), reply_bytes) for body, reply_bytes in [
    (b"PTNLQBA", 19), (b"PTNLQTP,T", 25), (b"PTNLQVR,S", 44), (b"PTNLQVR,H", 52),
    (b"PTNLQDR,STAT1", 65), (b"PTNLQPT", 30), (b"PTNLQNM", 21)]]


def envelope(reply_bytes):
    """The receive design's bound on a reply's latency: the read gap (a read
    is handled as soon as it ends) and the reply's own time on the wire."""
    return READ_GAP + wire_seconds(reply_bytes, BAUD)


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


def is_reply(line):
    return line.text.startswith(b"$PTNLR")


def pair_starts(lines):
    return [line.first for line in lines if line.text.startswith(b"$GPGGA")]


def intervals(starts):
    return [later - earlier for earlier, later in zip(starts, starts[1:])]


class ReplyWaiter:
    """Hands the reader thread's replies (or the lines wanted) to the writer,
    in order."""

    def __init__(self, far_end, wanted=is_reply):
        self.replies = []
        self.arrived = threading.Condition()
        self.wanted = wanted
        far_end.on_line = self._line

    def _line(self, line):
        if self.wanted(line):
            with self.arrived:
                self.replies.append(line)
                self.arrived.notify_all()

    def wait(self, count, timeout):
        with self.arrived:
            return self.arrived.wait_for(lambda: len(self.replies) >= count, timeout)


def reply_latency(binary, samples):
    """Single queries 200 ms apart, paced at 19200 baud; latency from the
    query's last byte to its reply's last byte."""
    emulator = Emulator(binary, ["--headless"])
    far_end = FarEnd(emulator.link)
    waiter = ReplyWaiter(far_end)
    result = {"latency": [], "envelope": [], "late": 0, "missing": 0}
    try:
        time.sleep(1.5)  # the first pairs
        for index in range(samples):
            query, reply_bytes = QUERIES[index % len(QUERIES)]
            sent = far_end.write_paced(query + b"\r\n", BAUD)
            if not waiter.wait(index + 1, 2.0):
                result["missing"] += 1
                waiter.wait(index + 1, 10.0)
                continue
            latency = waiter.replies[index].last - sent
            result["latency"].append(latency)
            result["envelope"].append(envelope(reply_bytes))
            if latency > envelope(reply_bytes):
                result["late"] += 1
            time.sleep(max(0.0, 0.2 - (now() - sent)))
        result["pairs"] = [line.text for line in far_end.lines if line.text.startswith(b"$GP")]
    finally:
        far_end.close()
        emulator.close()
    return result


def chatty_device(binary, seconds):
    """A query every 20 ms at 19200 baud, so that reads keep completing while
    replies go out; latency of each reply while the device keeps talking.
    First the far end alone on a loopback of its own (far_end_floor)."""
    floor = far_end_floor(seconds)
    emulator = Emulator(binary, ["--headless"])
    far_end = FarEnd(emulator.link)
    waiter = ReplyWaiter(far_end)
    try:
        time.sleep(1.5)
        sent_times = far_end.write_every([query + b"\r\n" for query, _ in QUERIES],
                                         CHATTY_PERIOD, seconds, BAUD)
        talk_end = now()
        waiter.wait(len(sent_times), 30.0)
    finally:
        far_end.close()
        emulator.close()
    envelopes = [envelope(QUERIES[index % len(QUERIES)][1]) for index in range(len(sent_times))]
    replies = waiter.replies[: len(sent_times)]
    latency = [reply.last - sent for reply, sent in zip(replies, sent_times)]
    during = sum(1 for reply in replies if reply.last <= talk_end)
    return {
        "latency": latency,
        "envelope": envelopes[: len(latency)],
        "queries": len(sent_times),
        "replies": len(replies),
        "replied_while_talking": during / max(1, len(sent_times)),
        "late": sum(1 for lat, env in zip(latency, envelopes) if lat > env),
        "floor": floor,
    }


def far_end_floor(seconds):
    """The far end's own delay, no program between: the chatty schedule
    written by the same paced writer into one side of a pseudo-terminal pair
    of our own and read by the same reader on the other; from the writer's
    stamp after each line's last byte to the reader's stamp of that byte."""
    master, slave = pty.openpty()
    tty.setraw(master, termios.TCSANOW)
    tty.setraw(slave, termios.TCSANOW)
    reader = FarEnd(fd=slave)
    writer = PacedWriter(master)
    waiter = ReplyWaiter(reader, wanted=lambda line: True)
    try:
        sent_times = writer.write([query + b"\r\n" for query, _ in QUERIES], BAUD,
                                  period=CHATTY_PERIOD, seconds=seconds)
        waiter.wait(len(sent_times), 10.0)
    finally:
        writer.close()
        reader.close()
        os.close(slave)
        os.close(master)
    lines = waiter.replies[: len(sent_times)]
    return {"delay": [line.last - sent for line, sent in zip(lines, sent_times)],
            "lines": len(sent_times), "received": len(lines)}


def flood_lines(count):
    """count lines: queries in table order, every tenth an unknown line."""
    lines, expected = [], []
    for index in range(count):
        if index % 10 == 9:
            lines.append(b"$GPXXX,unknown,%d*00\r\n" % index)
        else:
            query, _ = QUERIES[index % len(QUERIES)]
            lines.append(query + b"\r\n")
            expected.append(index % len(QUERIES))
    return b"".join(lines), expected


REPLY_ROW = {}


def reply_row(text):
    if not REPLY_ROW:
        for row, (query, _) in enumerate(QUERIES):
            REPLY_ROW[query.split(b"*")[0].replace(b"PTNLQ", b"PTNLR")] = row
    for prefix, row in REPLY_ROW.items():
        if text.startswith(prefix + b",") or text.startswith(prefix + b"*"):
            return row
    return -1


def compare_sequences(expected, got):
    """Lost, duplicated and out-of-order replies of got against expected."""
    if got == expected:
        return 0, 0, 0
    matcher = difflib.SequenceMatcher(None, expected, got, autojunk=False)
    lost = duplicated = moved = 0
    for tag, e0, e1, g0, g1 in matcher.get_opcodes():
        if tag == "delete":
            lost += e1 - e0
        elif tag == "insert":
            duplicated += g1 - g0
        elif tag == "replace":
            moved += min(e1 - e0, g1 - g0)
            lost += max(0, (e1 - e0) - (g1 - g0))
            duplicated += max(0, (g1 - g0) - (e1 - e0))
    return lost, duplicated, moved


def flood(binary, count):
    """count lines written as fast as the line takes them while the far end
    drains everything; every query must be answered once, in order, and the
    pairs must keep coming."""
    emulator = Emulator(binary, ["--headless"])
    far_end = FarEnd(emulator.link)
    data, expected = flood_lines(count)
    waiter = ReplyWaiter(far_end)
    try:
        time.sleep(1.5)
        rss_before = rss_bytes(emulator.pid)
        start = now()
        writer = threading.Thread(target=far_end.write, args=(data,))
        writer.start()
        # Done when every reply is in, or when nothing more comes for 5 s.
        seen = -1
        while not waiter.wait(len(expected), 5.0):
            if len(waiter.replies) == seen:
                break
            seen = len(waiter.replies)
        writer.join(timeout=60)
        end = waiter.replies[-1].last if waiter.replies else now()
        time.sleep(1.5)  # a pair after the flood
        rss_after = rss_bytes(emulator.pid)
    finally:
        far_end.close()
        emulator.close()
    got = [reply_row(reply.text) for reply in waiter.replies]
    lost, duplicated, moved = compare_sequences(expected, got)
    starts = pair_starts(far_end.lines)
    during = [b - a for a, b in zip(starts, starts[1:]) if b >= start and a <= end]
    return {
        "lost": lost, "duplicated": duplicated, "out_of_order": moved,
        "queries": len(expected), "replies": len(got),
        "seconds": end - start, "rate": len(got) / max(1e-9, end - start),
        "longest_pair_interval": max(during) if during else float("inf"),
        "rss_before": rss_before, "rss_after": rss_after,
    }


def first_pair(binary, folder):
    """From the connect to the first byte of the first pair, on a device of
    our own (a pseudo-terminal whose far end reads from the start)."""
    master, slave = pty.openpty()
    slave_path = os.ttyname(slave)
    tty.setraw(master, termios.TCSANOW)
    transcript = os.path.join(folder, "first-pair.jsonl")
    if os.path.exists(transcript):
        os.remove(transcript)
    process = subprocess.Popen([binary, "--headless", "--device", slave_path, "--seed", "1",
                                "--transcript", transcript],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The bench keeps the device side open too, so that the controlling side
    # reads nothing but waits until the program writes.
    try:
        os.read(master, 1)
        first_byte_wall = time.time()
    finally:
        stop(process)
        os.close(slave)
        os.close(master)
    with open(transcript, encoding="utf-8") as lines:
        records = [json.loads(line) for line in lines]

    def stamp(record):
        return datetime.strptime(record["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=timezone.utc).timestamp()

    connect = next(r for r in records if r["kind"] == "connect")
    first_out = next(r for r in records if r["kind"] == "out")
    return {
        "seconds": first_byte_wall - stamp(connect),
        "written_after": stamp(first_out) - stamp(connect),
    }


class PairClock:
    """The start of each pair a reader sees, and (read directly) how long the
    pair took from its first byte to its last."""

    def __init__(self):
        self.starts = []
        self.write_times = []

    def line(self, line):
        if line.text.startswith(b"$GPGGA"):
            self.starts.append(line.first)
        elif line.text.startswith(b"$GPRMC") and self.starts:
            self.write_times.append(line.last - self.starts[-1])

    def sentence(self, text, stamp):
        if text.startswith(b"$GPGGA"):
            self.starts.append(stamp)

    def clear(self):
        self.starts.clear()
        self.write_times.clear()


def cadence_and_cpu(binary, seconds, pairs, folder):
    """Idle and connected for seconds: this program read directly by the far
    end (its beat and its CPU), and, at the same time, this program and the
    peer each read through a gpsd of their own (the beats side by side)."""
    direct = Emulator(binary, ["--headless"])
    direct_far_end = BeatReader([direct.link])

    relayed = Emulator(binary, ["--headless"], seed=2)
    relayed_gpsd = Gpsd(relayed.device_path)
    relayed_clock = PairClock()
    relayed_watch = GpsdWatcher(relayed_gpsd.port, relayed_clock.sentence)

    # The same program on a device path (as on a real adapter): a
    # pseudo-terminal of the bench's own, its far end reading everything.
    on_device = DeviceEmulator(binary)
    on_device_far_end = FarEnd(fd=on_device.master, keep_lines=False)

    peer = GpsFake(pairs, folder)
    peer_clock = PairClock()
    peer_watch = GpsdWatcher(peer.port, peer_clock.sentence)
    try:
        time.sleep(3)  # past the start of everything
        cpu_start = cpu_seconds(direct.pid), peer.cpu_seconds(), cpu_seconds(on_device.pid)
        wall_start = now()
        for clock in (relayed_clock, peer_clock):
            clock.clear()
        time.sleep(seconds)
        wall = now() - wall_start
        cpu_end = cpu_seconds(direct.pid), peer.cpu_seconds(), cpu_seconds(on_device.pid)
    finally:
        peer_watch.close(); peer.close()
        on_device_far_end.close(); on_device.close()
        relayed_watch.close(); relayed_gpsd.close(); relayed.close()
        direct_pairs = direct_far_end.close()
        direct.close()
    direct_pairs = [pair for pair in (direct_pairs or [[]])[0]
                    if wall_start <= pair[0] <= wall_start + wall]
    direct_writes = [write for _, write in direct_pairs if write is not None]

    def beat(starts):
        gaps = intervals(starts)
        if len(gaps) < 2:
            return {"intervals": gaps, "mean": float("nan"), "jitter": float("nan")}
        mean = statistics.fmean(gaps)
        return {"intervals": gaps, "starts": starts, "mean": mean,
                "jitter": percentile([abs(gap - mean) for gap in gaps], 0.99)}

    return {
        "direct": beat([start for start, _ in direct_pairs]),
        "relayed": beat(relayed_clock.starts),
        "peer": beat(peer_clock.starts),
        "pair_write": statistics.median(direct_writes) if direct_writes else 0.0,
        "cpu_connected": (cpu_end[0] - cpu_start[0]) / wall,
        "cpu_peer": (cpu_end[1][0] - cpu_start[1][0]) / wall,
        "cpu_peer_daemon": (cpu_end[1][1] - cpu_start[1][1]) / wall,
        "cpu_connected_device": (cpu_end[2] - cpu_start[2]) / wall,
    }


ROUTE_SCENARIO = """\
name = "Bench route"
[stream]
source = "route"
interval_ms = 1000
[route]
waypoints = [[48.858, 2.294, 35.0], [48.861, 2.335, 42.0], [48.853, 2.349, 38.0]]
speed_knots = 30.0
"""


def route_beat(binary, seconds, folder):
    """A route scenario read directly for seconds: its beat, on the grid of
    interval_ms counted from the connect rather than the recorded beat."""
    scenario = os.path.join(folder, "bench-route.toml")
    with open(scenario, "w", encoding="utf-8") as file:
        file.write(ROUTE_SCENARIO)
    emulator = Emulator(binary, ["--headless", "--scenario", scenario])
    far_end = FarEnd(emulator.link, keep_lines=False)
    clock = PairClock()
    far_end.on_line = clock.line
    try:
        time.sleep(3)  # past the start
        clock.clear()
        time.sleep(seconds)
    finally:
        far_end.close()
        emulator.close()
    gaps = intervals(clock.starts)
    if len(gaps) < 2:
        return {"mean": float("nan"), "jitter": float("nan")}
    mean = statistics.fmean(gaps)
    return {"mean": mean, "jitter": percentile([abs(gap - mean) for gap in gaps], 0.99)}


def window(binary, idle_seconds, entries):
    """The window build under Xvfb: memory at start (disconnected) and its
    CPU while idle; then connected, memory as the log grows to entries
    entries (each received query adds two), sampled at every tenth."""
    display = Xvfb()
    result = {}
    try:
        idle = WindowEmulator(binary, connect=False, env=display.env())
        try:
            time.sleep(2)
            result["rss_start"] = rss_bytes(idle.pid)
            cpu_start, wall_start = cpu_seconds(idle.pid), now()
            time.sleep(idle_seconds)
            result["cpu_disconnected"] = (cpu_seconds(idle.pid) - cpu_start) / (now() - wall_start)
        finally:
            idle.close()

        connected = WindowEmulator(binary, connect=True, env=display.env())
        far_end = FarEnd(fd=connected.master, keep_lines=False)
        waiter = ReplyWaiter(far_end)
        try:
            time.sleep(2)
            result["rss_connected"] = rss_bytes(connected.pid)
            queries = entries // 2
            step = max(1, queries // 10)
            samples = [(0, result["rss_connected"])]
            batch = b"".join(QUERIES[i % len(QUERIES)][0] + b"\r\n" for i in range(step))
            start = now()
            for tenth in range(1, 11):
                far_end.write(batch)
                if not waiter.wait(tenth * step, 300):
                    raise TimeoutError("the window stopped answering")
                samples.append((2 * tenth * step, rss_bytes(connected.pid)))
            result["feed_seconds"] = now() - start
            result["rss_samples"] = samples
        finally:
            far_end.close()
            connected.close()
    finally:
        display.close()
    samples = result["rss_samples"]
    first = samples[1][1] - samples[0][1]
    last = samples[-1][1] - samples[-2][1]
    result["entries"] = samples[-1][0]
    result["rss_full"] = samples[-1][1]
    result["first_tenth_bytes"] = first
    result["last_tenth_bytes"] = last
    result["growth_ratio"] = last / first if first > 0 else float("inf")
    return result
