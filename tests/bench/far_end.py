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
    path and how long each pair took from its first byte to its last."""

    def __init__(self, paths):
        self._process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--beat-reader"] + list(paths),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self._process.stdout.readline()
        if ready.strip() != "ready":
            self._process.kill()
            self._process.wait()
            raise RuntimeError("the beat reader did not open its paths")
        self.pairs = None

    def close(self):
        """Stops the reader; pairs[i] is a list of (start, write time) for paths[i]."""
        if self.pairs is not None:
            return self.pairs
        try:
            answer, _ = self._process.communicate(input="", timeout=10)
            self.pairs = [[tuple(pair) for pair in path] for path in json.loads(answer)]
        except (subprocess.TimeoutExpired, ValueError):
            self._process.kill()
            self._process.wait()
            self.pairs = []
        return self.pairs


def serve_beat_reads(paths):
    """The beat reader process: opens paths raw, reads them all through one
    epoll until stdin closes, then prints each path's pairs as JSON."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    poller = select.epoll()
    streams = {}
    for index, path in enumerate(paths):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd, termios.TCSANOW)
        poller.register(fd, select.EPOLLIN)
        streams[fd] = {"index": index, "pending": b"", "first": None, "pairs": []}
    poller.register(sys.stdin.fileno(), select.EPOLLIN | select.EPOLLHUP)
    print("ready", flush=True)
    clock = time.clock_gettime
    monotonic = time.CLOCK_MONOTONIC
    running = True
    while running:
        for fd, _ in poller.poll():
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
            stream = streams[fd]
            if not stream["pending"]:
                stream["first"] = stamp
            data = stream["pending"] + chunk
            start = 0
            while (end := data.find(b"\r\n", start)) >= 0:
                text = data[start:end]
                if text.startswith(b"$GPGGA"):
                    stream["pairs"].append([stream["first"], None])
                elif text.startswith(b"$GPRMC") and stream["pairs"] and stream["pairs"][-1][1] is None:
                    stream["pairs"][-1][1] = stamp - stream["pairs"][-1][0]
                stream["first"] = stamp
                start = end + 2
            stream["pending"] = data[start:]
    result = [None] * len(paths)
    for fd, stream in streams.items():
        result[stream["index"]] = stream["pairs"]
        os.close(fd)
    print(json.dumps(result), flush=True)


def wire_seconds(byte_count, baud):
    return byte_count * BITS_PER_BYTE / baud


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--paced-writer":
        serve_paced_writes(int(sys.argv[2]))
    elif len(sys.argv) >= 3 and sys.argv[1] == "--beat-reader":
        serve_beat_reads(sys.argv[2:])
    else:
        sys.exit("usage: far_end.py --paced-writer FD | --beat-reader PATH...")
