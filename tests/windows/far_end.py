"""The far end of the Wine tests' serial lines: the device under test.

Each line is a pseudo-terminal whose slave is mapped as COM n for Wine through
the link $WINEPREFIX/dosdevices/com<n>; this side holds the master. The test
programs inside Wine give their orders over one more such line, the control
port, one order per line, and get one answer line each:

  OPEN n [crtscts] [ixon]  make COM n (its far end raw, hardware or XON/XOFF
                    flow control if asked)
  SEND n HEX        write the bytes to COM n's far end
  TALK n HEX COUNT MS  write the bytes COUNT times, MS milliseconds apart, in
                    the background (answered at once)
  RECV n COUNT MS   answer DATA HEX: what COM n's program wrote, once COUNT bytes
                    have come or MS milliseconds have passed, whichever is first
  PAUSE n, RESUME n stop and start taking in what COM n's program writes
  TERMIOS n         answer TERMIOS baud databits parity stopbits crtscts ixon
  HANGUP n          close COM n's far end (the program sees the line go away)
  SHOT X Y W H      save the screen rectangle as the screenshot
"""

import os
import select
import subprocess
import termios
import threading
import time
import tty
from pathlib import Path

SPEEDS = {getattr(termios, f"B{rate}"): rate
          for rate in (300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}
CSIZES = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}


class PtyLine:
    def __init__(self, dosdevices: Path, number: int, crtscts: bool = False,
                 ixon: bool = False):
        self.master, self.slave = os.openpty()
        # A fresh terminal echoes, translates CR and LF and takes 0x11/0x13 as
        # flow control; a real serial port passes bytes as they are.
        tty.setraw(self.slave)
        if crtscts or ixon:
            attrs = termios.tcgetattr(self.slave)
            if crtscts:
                attrs[2] |= termios.CRTSCTS
            if ixon:
                attrs[0] |= termios.IXON | termios.IXOFF
            termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        os.set_blocking(self.master, False)
        self.received = bytearray()
        self.reading = True
        self.link = dosdevices / f"com{number}"
        if self.link.is_symlink() or self.link.exists():
            self.link.unlink()
        self.link.symlink_to(os.ttyname(self.slave))

    def read_until(self, done, deadline: float) -> bytes:
        """What the program writes, read until done(bytes so far) holds or the
        monotonic deadline passes."""
        wire = b""
        while not done(wire) and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.5)[0]:
                try:
                    wire += os.read(self.master, 4096)
                except BlockingIOError:
                    pass
        return wire

    def termios_report(self):
        iflag, _oflag, cflag, _lflag, _ispeed, ospeed, _cc = termios.tcgetattr(self.slave)
        return "TERMIOS {} {} {} {} {} {}".format(
            SPEEDS.get(ospeed, 0), CSIZES[cflag & termios.CSIZE], int(bool(cflag & termios.PARENB)),
            2 if cflag & termios.CSTOPB else 1, int(bool(cflag & termios.CRTSCTS)),
            int(bool(iflag & termios.IXON)))

    def close(self):
        if self.link.is_symlink():
            self.link.unlink()
        os.close(self.master)
        os.close(self.slave)


class FarEndService:
    def __init__(self, dosdevices: Path, control_port: int, display: str, log_path: Path,
                 screenshot: Path):
        self.dosdevices = dosdevices
        self.display = display
        self.log = open(log_path, "w")
        self.control = PtyLine(dosdevices, control_port)
        self.lines = {}
        self.errors = []
        self.pending = None  # (line number, count, deadline) of an unanswered RECV
        self.orders = bytearray()
        self.wake_read, self.wake_write = os.pipe()
        self.running = True
        self.screenshot = screenshot
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.running = False
        os.write(self.wake_write, b"x")
        self.thread.join(timeout=30)
        for line in self.lines.values():
            line.close()
        self.control.close()
        os.close(self.wake_read)
        os.close(self.wake_write)
        self.log.close()

    def _answer(self, text):
        self.log.write(f"> {text[:200]}\n")
        self.log.flush()
        data = (text + "\n").encode()
        while data:
            try:
                written = os.write(self.control.master, data)
                data = data[written:]
            except BlockingIOError:
                select.select([], [self.control.master], [], 5)

    def _serve(self):
        while self.running:
            readers = [self.wake_read, self.control.master]
            readers += [line.master for line in self.lines.values() if line.reading]
            timeout = 0.5
            if self.pending:
                timeout = max(0.0, min(timeout, self.pending[2] - time.monotonic()))
            ready, _, _ = select.select(readers, [], [], timeout)
            for fd in ready:
                if fd == self.wake_read:
                    continue
                try:
                    chunk = os.read(fd, 65536)
                except (BlockingIOError, OSError):
                    continue
                if fd == self.control.master:
                    self.orders += chunk
                else:
                    for line in self.lines.values():
                        if line.master == fd:
                            line.received += chunk
            self._answer_pending_recv()
            while self.pending is None and b"\n" in self.orders:
                order, _, rest = self.orders.partition(b"\n")
                self.orders = bytearray(rest)
                try:
                    self._carry_out(order.decode().strip())
                except Exception as error:  # a broken order is a test failure
                    self.errors.append(f"{order!r}: {error}")
                    self._answer(f"ERROR {error}")

    def _talk(self, line, data, count, gap):
        next_at = time.monotonic()
        for _ in range(count):
            time.sleep(max(0.0, next_at - time.monotonic()))
            rest = data
            while rest:
                try:
                    rest = rest[os.write(line.master, rest):]
                except BlockingIOError:
                    select.select([], [line.master], [], 5)
                except OSError:
                    return  # the line was hung up meanwhile
            next_at += gap

    def _answer_pending_recv(self):
        if not self.pending:
            return
        number, count, deadline = self.pending
        line = self.lines.get(number)
        buffered = line.received if line else bytearray()
        if len(buffered) >= count or time.monotonic() >= deadline:
            data = bytes(buffered[:count])
            del buffered[:count]
            self.pending = None
            self._answer("DATA " + data.hex())

    def _carry_out(self, order):
        self.log.write(f"< {order[:200]}\n")
        self.log.flush()
        words = order.split()
        if not words:
            return
        verb, args = words[0], words[1:]
        if verb == "OPEN":
            number = int(args[0])
            if number in self.lines:
                self.lines.pop(number).close()
            self.lines[number] = PtyLine(self.dosdevices, number, "crtscts" in args[1:],
                                         "ixon" in args[1:])
            self._answer("OK")
        elif verb == "SEND":
            data = bytes.fromhex(args[1]) if len(args) > 1 else b""
            master = self.lines[int(args[0])].master
            while data:
                try:
                    data = data[os.write(master, data):]
                except BlockingIOError:
                    select.select([], [master], [], 5)
            self._answer("OK")
        elif verb == "TALK":
            data, count, gap = bytes.fromhex(args[1]), int(args[2]), int(args[3]) / 1000
            threading.Thread(target=self._talk, args=(self.lines[int(args[0])], data, count, gap),
                             daemon=True).start()
            self._answer("OK")
        elif verb == "RECV":
            number, count, wait_ms = int(args[0]), int(args[1]), int(args[2])
            self.pending = (number, count, time.monotonic() + wait_ms / 1000)
            self._answer_pending_recv()
        elif verb in ("PAUSE", "RESUME"):
            self.lines[int(args[0])].reading = verb == "RESUME"
            self._answer("OK")
        elif verb == "TERMIOS":
            self._answer(self.lines[int(args[0])].termios_report())
        elif verb == "HANGUP":
            self.lines.pop(int(args[0])).close()
            self._answer("OK")
        elif verb == "SHOT":
            x, y, width, height = (int(value) for value in args[:4])
            subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                            f"{width}x{height}+{x}+{y}", "+repage", str(self.screenshot)],
                           check=True, timeout=60, stdout=self.log, stderr=self.log)
            self._answer("OK")
        else:
            raise ValueError("unknown order")
