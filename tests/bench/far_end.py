"""The device under test as the benchmark plays it: one side of a
pseudo-terminal, raw, reading everything the program sends on a thread of its
own and stamping each piece as it arrives, writing either as fast as the line
takes the bytes or paced like a real line at a given baud rate.

Paced writing runs in a process of its own (this file run as a script): a
writer that keeps the pace in the reading process would hold the
interpreter's lock while it waits for each byte's turn, and the reading thread
would stamp what arrives meanwhile up to a switch interval (5 ms) late. For
the same reason the pair beat is stamped by a reader process of its own
(BeatReader), one thread for any number of far ends."""

import json
import os
import select
import signal
import subprocess
import sys
import termios
import threading
import time
import tty

BITS_PER_BYTE = 10  # start bit, 8 data bits, stop bit
# Below this much before a byte's turn the writer spins instead of sleeping:
# a sleep here wakes about 0.1 ms late, now and then 0.3 ms.
SPIN_SECONDS = 0.0003


def now():
    """The monotonic clock, the same in every process of the bench (the paced
    writer's stamps are compared with the reader's)."""
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def wait_until(deadline):
    """Sleeps until just before deadline, then spins to it."""
    remaining = deadline - now()
    if remaining > SPIN_SECONDS:
        time.sleep(remaining - SPIN_SECONDS)
    while now() < deadline:
        pass


class Line:
    """One received line (without its CR LF), with the times of its first and
    last byte on the far end's clock."""

    __slots__ = ("text", "first", "last")

    def __init__(self, text, first, last):
        self.text, self.first, self.last = text, first, last


class FarEnd:
    def __init__(self, path=None, fd=None, keep_lines=True):
        """Opens path (a device side, made raw), or reads and writes fd (a
        controlling side, whose settings the program makes)."""
        self.owns_fd = fd is None
        if fd is None:
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd, termios.TCSANOW)
        self.fd = fd
        self.keep_lines = keep_lines
        self.lines = []          # every line, in order (when keep_lines)
        self.counts = {}         # first six bytes of a line -> how many
        self.on_line = None      # called on the reader thread for each line
        self._pending = b""
        self._pending_first = None
        self._writer = None      # the paced writer's process, started when first needed
        self._stop = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            stamp = now()
            if not chunk:
                return
            self._take(chunk, stamp)

    def _take(self, chunk, stamp):
        if not self._pending:
            self._pending_first = stamp
        data = self._pending + chunk
        start = 0
        while True:
            end = data.find(b"\r\n", start)
            if end < 0:
                break
            line = Line(data[start:end], self._pending_first, stamp)
            self._pending_first = stamp
            key = line.text[:6]
            self.counts[key] = self.counts.get(key, 0) + 1
            if self.keep_lines:
                self.lines.append(line)
            if self.on_line is not None:
                self.on_line(line)
            start = end + 2
        self._pending = data[start:]
        if not self._pending:
            self._pending_first = None

    def write(self, data):
        """Writes as fast as the line takes the bytes; returns when all are in."""
        view = memoryview(data)
        while view:
            written = os.write(self.fd, view)
            view = view[written:]
        return now()

    def write_paced(self, data, baud):
        """Writes byte by byte at the pace of a line at baud; returns the time
        the last byte went out."""
        return self._paced_writer().write([data], baud, count=1)[0]

    def write_every(self, chunks, period, seconds, baud):
        """Writes chunks in turn, one every period (each paced at baud), for
        seconds; returns the time each one's last byte went out."""
        return self._paced_writer().write(chunks, baud, period=period, seconds=seconds)

    def _paced_writer(self):
        if self._writer is None:
            self._writer = PacedWriter(self.fd)
        return self._writer

    def close(self):
        if self._writer is not None:
            self._writer.close()
        self._stop.set()
        self._reader.join(timeout=2)
        if self.owns_fd:
            os.close(self.fd)


class PacedWriter:
    """A process of its own that writes to fd at the pace of a line; each
    call hands it a schedule and waits (without the interpreter's lock) for
    the times its chunks' last bytes went out."""

    def __init__(self, fd):
        self._process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--paced-writer", str(fd)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, pass_fds=(fd,), text=True)

    def write(self, chunks, baud, period=0.0, seconds=None, count=None):
        """Chunk i (chunks taken in turn) starts period × i after the first;
        it stops after count chunks or once seconds have passed."""
        order = {"chunks": [chunk.hex() for chunk in chunks], "baud": baud, "period": period,
                 "seconds": seconds, "count": count}
        self._process.stdin.write(json.dumps(order) + "\n")
        self._process.stdin.flush()
        answer = self._process.stdout.readline()
        if not answer:
            raise RuntimeError("the paced writer ended")
        return json.loads(answer)

    def close(self):
        self._process.stdin.close()
        try:
            self._process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()


def serve_paced_writes(fd):
    """The writer process: one schedule a line on stdin, the stamps of its
    chunks' last bytes a line on stdout."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # stopped with the bench, quietly
    for order_line in sys.stdin:
        order = json.loads(order_line)
        chunks = [bytes.fromhex(chunk) for chunk in order["chunks"]]
        gap = BITS_PER_BYTE / order["baud"]
        sent = []
        start = now()
        while order["count"] is None or len(sent) < order["count"]:
            chunk_at = start + order["period"] * len(sent)
            if order["seconds"] is not None and chunk_at - start >= order["seconds"]:
                break
            next_at = max(chunk_at, now())
            for byte in chunks[len(sent) % len(chunks)]:
                wait_until(next_at)
                os.write(fd, bytes((byte,)))
                next_at += gap
            sent.append(now())
        print(json.dumps(sent), flush=True)


class BeatReader:
    """The far ends of many pair streams, read by a process of its own with
    one thread: each piece is stamped the moment the reader gets it, not when
    a thread of the bench's interpreter gets its turn (readers that share the
    interpreter stamp each other's pieces late, by a switch interval or, with
    many of them woken at once, by each other's work). Holds each device side
    open and reads everything; on close, the start of every pair seen on each
    source and how long each pair took from its first byte to its last.

    A source is a device side's path (opened and made raw) or a descriptor of
    the bench's (a controlling side whose settings the program makes; handed
    to the reader as it is). With queries, the reader also writes them, in
    turn, to every source once each query_every seconds from query_from to
    query_until (monotonic clock; source i's turn i/len(sources) of a period
    after the first's), each whole in one write, and times its reply.

    A "pair" is a message: from a line that starts with epoch[0] to the next
    that starts with epoch[1] (a route's first and last sentence; the
    recorded pair's GGA and RMC by default), its bytes all its lines'."""

    def __init__(self, sources, queries=(), query_every=None, query_from=None, query_until=None,
                 timeout=30, epoch=(b"$GPGGA", b"$GPRMC")):
        fds = [source for source in sources if isinstance(source, int)]
        order = {"sources": list(sources), "queries": [query.hex() for query in queries],
                 "query_every": query_every, "query_from": query_from or now(),
                 "query_until": query_until, "epoch": [marker.hex() for marker in epoch]}
        self._process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--beat-reader"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, pass_fds=fds, text=True)
        self.pairs = None
        self.streams = None
        try:
            self._process.stdin.write(json.dumps(order) + "\n")
            self._process.stdin.flush()
            ready, _, _ = select.select([self._process.stdout], [], [], timeout)
            if not ready or self._process.stdout.readline().strip() != "ready":
                raise RuntimeError("the beat reader did not open its sources")
        except BaseException:
            self._process.kill()
            self._process.communicate()
            raise

    def close(self):
        """Stops the reader; pairs[i] is a list of (start, write time) for
        sources[i]. Then streams[i] holds all that was seen on sources[i]:
        "pairs", each [start, write time or None, bytes], and "replies", each
        [query's last byte written, reply's first byte read or None]."""
        if self.pairs is not None:
            return self.pairs
        try:
            answer, _ = self._process.communicate(input="", timeout=30)
            self.streams = json.loads(answer)
        except (subprocess.TimeoutExpired, ValueError):
            self._process.kill()
            self._process.communicate()
            self.streams = []
        self.pairs = [[(start, write) for start, write, _ in stream["pairs"]]
                      for stream in self.streams]
        return self.pairs


def reply_start(query):
    """What the reply to query starts with: its address, "PTNLQ" turned into
    "PTNLR", and the field separator or the checksum's star."""
    return b"$" + query[1:].split(b"*")[0].replace(b"PTNLQ", b"PTNLR", 1)


def serve_beat_reads():
    """The beat reader process: takes its order (one JSON line on stdin),
    opens its sources, reads them all through one epoll (writing the queries
    when they are due) until stdin closes, then prints what each source saw
    as JSON."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    order = json.loads(sys.stdin.readline())
    poller = select.epoll()
    streams = {}
    for index, source in enumerate(order["sources"]):
        if isinstance(source, int):
            fd = source
        else:
            fd = os.open(source, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(fd, termios.TCSANOW)
        poller.register(fd, select.EPOLLIN)
        streams[fd] = {"index": index, "pending": b"", "first": None, "pairs": [],
                       "replies": [], "waiting": []}
    poller.register(sys.stdin.fileno(), select.EPOLLIN | select.EPOLLHUP)
    print("ready", flush=True)
    clock = time.clock_gettime
    monotonic = time.CLOCK_MONOTONIC
    queries = [bytes.fromhex(query) for query in order["queries"]]
    epoch = tuple(bytes.fromhex(marker) for marker in order["epoch"])
    for stream in streams.values():
        stream["epoch"] = epoch
    by_index = sorted(streams, key=lambda fd: streams[fd]["index"])
    asked = 0  # queries written so far, over all sources
    step = (order["query_every"] or 0) / max(1, len(by_index))
    running = True
    while running:
        timeout = -1
        if queries:
            due = order["query_from"] + asked * step
            if due >= order["query_until"]:
                queries = []
            else:
                timeout = max(0.0, due - clock(monotonic))
        for fd, _ in poller.poll(timeout):
            stamp = clock(monotonic)
            if fd not in streams:
                running = False  # stdin closed or written: the bench is done
                continue
            try:
                chunk = os.read(fd, 65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                poller.unregister(fd)
                continue
            take(streams[fd], chunk, stamp)
        while queries and order["query_from"] + asked * step <= clock(monotonic):
            fd = by_index[asked % len(by_index)]
            query = queries[(asked // len(by_index) + streams[fd]["index"]) % len(queries)]
            asked += 1
            try:
                if os.write(fd, query) != len(query):
                    continue  # a query cut short is never answered
            except OSError:
                continue
            streams[fd]["waiting"].append((clock(monotonic), reply_start(query)))
    result = [None] * len(by_index)
    for fd, stream in streams.items():
        stream["replies"] += [[sent, None] for sent, _ in stream["waiting"]]
        result[stream["index"]] = {"pairs": stream["pairs"], "replies": stream["replies"]}
        os.close(fd)
    print(json.dumps(result), flush=True)


def take(stream, chunk, stamp):
    """The beat reader's handling of a piece read: pairs and replies as their
    lines end, each line's first byte at the stamp of the piece it began in."""
    if not stream["pending"]:
        stream["first"] = stamp
    data = stream["pending"] + chunk
    start = 0
    while (end := data.find(b"\r\n", start)) >= 0:
        text = data[start:end]
        pairs = stream["pairs"]
        first, last = stream.get("epoch", (b"$GPGGA", b"$GPRMC"))
        if text.startswith(first):
            pairs.append([stream["first"], None, len(text) + 2])
        elif text.startswith(last) and pairs and pairs[-1][1] is None:
            pairs[-1][1] = stamp - pairs[-1][0]
            pairs[-1][2] += len(text) + 2
        elif pairs and pairs[-1][1] is None and not text.startswith(b"$PTNLR"):
            pairs[-1][2] += len(text) + 2  # a line inside the message
        elif text.startswith(b"$PTNLR"):
            # Matched to the oldest query waiting whose reply it is; those
            # before it were not answered.
            waiting = stream["waiting"]
            while waiting:
                sent, expected = waiting.pop(0)
                if text.startswith(expected + b",") or text.startswith(expected + b"*"):
                    stream["replies"].append([sent, stream["first"]])
                    break
                stream["replies"].append([sent, None])
        stream["first"] = stamp
        start = end + 2
    stream["pending"] = data[start:]


def wire_seconds(byte_count, baud):
    return byte_count * BITS_PER_BYTE / baud


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--paced-writer":
        serve_paced_writes(int(sys.argv[2]))
    elif len(sys.argv) == 2 and sys.argv[1] == "--beat-reader":
        serve_beat_reads()
    else:
        sys.exit("usage: far_end.py --paced-writer FD | --beat-reader (its order on stdin)")
