#!/usr/bin/python3
"""The installed program on a virtual port, as a test rig would use it:
installed_program.py PROGRAM

Starts PROGRAM --headless --virtual, takes the pseudo-terminal's path from
the first line of its standard error, reads whole $GPGGA + $GPRMC pairs from
it, then stops the program by its PID with SIGTERM and expects exit status 0.
Exits 0 when all of that holds."""

import os
import re
import select
import signal
import subprocess
import sys
import termios
import time
import tty

DEADLINE = 30.0  # seconds; generous, a pair comes within about one
PAIR = re.compile(rb"\$GPGGA,[^\r\n]*\*[0-9A-F]{2}\r\n\$GPRMC,[^\r\n]*\*[0-9A-F]{2}\r\n")


def read_line(stream, deadline):
    line = b""
    while not line.endswith(b"\n"):
        if not select.select([stream], [], [], max(0.0, deadline - time.monotonic()))[0]:
            raise AssertionError(f"no line on standard error within {DEADLINE} s: {line!r}")
        byte = os.read(stream.fileno(), 1)
        if not byte:
            raise AssertionError(f"standard error ended: {line!r}")
        line += byte
    return line.decode().strip()


def main():
    program = sys.argv[1]
    process = subprocess.Popen([program, "--headless", "--virtual"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    device = None
    try:
        deadline = time.monotonic() + DEADLINE
        path = read_line(process.stderr, deadline)
        if not path.startswith("/dev/pts/"):
            raise AssertionError(f"first line of standard error is not a pseudo-terminal: {path!r}")
        device = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(device, termios.TCSANOW)
        wire = b""
        while not PAIR.search(wire):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no pair from {path} within {DEADLINE} s: {wire!r}")
            if select.select([device], [], [], left)[0]:
                wire += os.read(device, 4096)
        print(f"read a pair from {path}: {PAIR.search(wire).group(0)!r}")
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=DEADLINE)
        if status != 0:
            raise AssertionError(f"exit status {status} after SIGTERM")
    finally:
        if device is not None:
            os.close(device)
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stderr.close()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as fault:
        print(f"installed program: {fault}", file=sys.stderr)
        sys.exit(1)
