"""The device under test as the benchmark plays it: one side of a
pseudo-terminal, raw, reading everything the program sends on a thread of its
own and stamping each piece as it arrives, writing either as fast as the line
takes the bytes or paced like a real line at a given baud rate."""

import os
import select
import termios
import threading
import time
import tty

BITS_PER_BYTE = 10  # start bit, 8 data bits, stop bit


def now():
    return time.perf_counter()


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
        gap = BITS_PER_BYTE / baud
        next_at = now()
        for byte in data:
            while now() < next_at:
                pass
            os.write(self.fd, bytes((byte,)))
            next_at += gap
        return now()

    def close(self):
        self._stop.set()
        self._reader.join(timeout=2)
        if self.owns_fd:
            os.close(self.fd)


def wire_seconds(byte_count, baud):
    return byte_count * BITS_PER_BYTE / baud
