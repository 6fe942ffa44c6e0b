#!/usr/bin/python3
"""The built program driven from its command line, as a test rig drives it:
arguments and exit statuses, --headless on a pseudo-terminal, the transcript
read back with the json module, replaying a run by its seed, a lost device,
and --virtual --link with a device under test that comes and goes.

The program's path comes in GNSS_PROGRAM. Every process, pseudo-terminal,
link and folder a test makes is ended or removed by that test.
"""

import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest
from pathlib import Path

PROGRAM = os.environ.get("GNSS_PROGRAM", "")
VERSION = os.environ.get("GNSS_VERSION", "")  # the project's version, from CMake
DEADLINE = 20.0  # seconds; generous, the conditions come far sooner
STAMP = r"\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] "

QUERIES = [  # query, reply, as in the responder's table
    (b"$PTNLQBA", b"$PTNLRBA,1,1,0*4B\r\n"),
    (b"$PTNLQTP,T", b"$PTNLRTP,T,29.07,3.0*27\r\n"),
    (b"$PTNLQVR,S", b"$PTNLRVR,S,Vireline,02.02.00,05,08,2012*29\r\n"),
    (b"$PTNLQVR,H", b"$PTNLRVR,H,9005,Vireline,24005335,08,25,2012,06*3C\r\n"),
    (b"$PTNLQDR,STAT1",
     b"$PTNLRDR,STAT1,94B,3,0,159746168,1753,200,0.03,0.00,0.000,16*2E\r\n"),
    (b"$PTNLQPT", b"$PTNLRPT,019200,8,N,2,C,4*69\r\n"),
    (b"$PTNLQNM", b"$PTNLRNM,141,1,1*4F\r\n"),
]
PAIR = re.compile(rb"\$GPGGA,1911(\d\d)\.699,[^\r]*\r\n\$GPRMC,[^\r]*\r\n")


def mt_nibbles(seed, count):
    """The draws of the generator for a seed: MT19937 with the 1998 seeding
    (each word 69069 times the one before), eight 4-bit draws per output,
    low bits first. Written here independently of the program."""
    state = [seed & 0xFFFFFFFF]
    for _ in range(623):
        state.append((69069 * state[-1]) & 0xFFFFFFFF)
    index = 624
    draws = []
    while len(draws) < count:
        if index >= 624:
            for k in range(624):
                y = (state[k] & 0x80000000) | (state[(k + 1) % 624] & 0x7FFFFFFF)
                state[k] = state[(k + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            index = 0
        y = state[index]
        index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        for shift in range(0, 32, 4):
            draws.append((y >> shift) & 15)
    return draws[:count]


def pair_entries(wire):
    """The table entries of the pairs in the bytes, in order: entry i carries
    the time 191152.699 minus i seconds."""
    return [52 - int(m.group(1)) for m in PAIR.finditer(wire)]


def free_port(family=socket.AF_INET, host="127.0.0.1", kind=socket.SOCK_STREAM):
    with socket.socket(family, kind) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def wait_for(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.02)
    raise AssertionError(f"no {what} within {deadline} s")


class RawReader:
    """A file descriptor read on a thread of its own until stop_reading();
    when stamped, pieces holds each piece's (offset of its end, monotonic
    stamp on its arrival), for tests that time the wire."""

    def __init__(self, fd, stamped=False):
        self.fd = fd
        self.received = bytearray()
        self.pieces = [] if stamped else None
        self.lock = threading.Lock()
        self.stop_read, self.stop_write = os.pipe()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            ready, _, _ = select.select([self.fd, self.stop_read], [], [])
            if self.stop_read in ready:
                return
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                return
            # Stamped before the lock, which the test's own reads may hold.
            stamp = time.monotonic()
            with self.lock:
                self.received += chunk
                if self.pieces is not None:
                    self.pieces.append((len(self.received), stamp))

    def wire(self):
        with self.lock:
            return bytes(self.received)

    def stop_reading(self):
        """Ends the thread and closes the descriptor; False if already done."""
        if self.fd < 0:
            return False
        os.write(self.stop_write, b"x")
        self.reader.join()
        for fd in (self.fd, self.stop_read, self.stop_write):
            os.close(fd)
        self.fd = -1
        return True


class Terminal(RawReader):
    """A raw pseudo-terminal; the test plays the device under test on its
    master side and reads what the program writes on a thread of its own."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        super().__init__(self.master)

    def send(self, data):
        os.write(self.master, data)

    def close(self):
        if self.stop_reading():
            os.close(self.slave)
            self.master = -1


class Program:
    """The program as a child process, its standard output read line by line
    on a thread, its standard error kept."""

    def __init__(self, args, env):
        self.process = subprocess.Popen([PROGRAM] + args, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = bytearray()
        self.err = bytearray()
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._drain, args=(s, b), daemon=True)
                        for s, b in ((self.process.stdout, self.out),
                                     (self.process.stderr, self.err))]
        for thread in self.threads:
            thread.start()

    def _drain(self, stream, buffer):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self.lock:
                buffer += chunk

    def lines(self):
        with self.lock:
            return self.out.decode("utf-8").split("\n")[:-1]

    def stderr(self):
        with self.lock:
            return self.err.decode("utf-8", "replace")

    def wait_line(self, pattern, count=1):
        regex = re.compile(pattern)
        return wait_for(lambda: len([l for l in self.lines() if regex.fullmatch(l)]) >= count
                        and [l for l in self.lines() if regex.fullmatch(l)],
                        f"line matching {pattern!r} (x{count}); output so far: {self.lines()}")

    def stop(self, sig=signal.SIGTERM):
        """Sends sig and returns the exit status."""
        self.process.send_signal(sig)
        return self.finish()

    def finish(self, timeout=DEADLINE):
        status = self.process.wait(timeout=timeout)
        for thread in self.threads:
            thread.join()
        self.process.stdout.close()
        self.process.stderr.close()
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.finish()


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(PROGRAM and os.access(PROGRAM, os.X_OK), "GNSS_PROGRAM is not set")
        self.dir = Path(tempfile.mkdtemp(prefix="gnss-program-test-"))
        self.ports = self.dir / "config" / "gnss-emulator" / "ports"
        self.ports.mkdir(parents=True)
        self.env = dict(os.environ, XDG_CONFIG_HOME=str(self.dir / "config"), LC_ALL="C")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("LANG", None)
        self.env.pop("LC_TIME", None)
        self.programs = []
        self.terminals = []

    def tearDown(self):
        for program in self.programs:
            program.kill()
        for terminal in self.terminals:
            terminal.close()
        shutil.rmtree(self.dir)

    def start(self, *args):
        program = Program(list(args), self.env)
        self.programs.append(program)
        return program

    def terminal(self, com=None):
        terminal = Terminal()
        self.terminals.append(terminal)
        if com is not None:
            link = self.ports / f"com{com}"
            if link.is_symlink():
                link.unlink()
            link.symlink_to(terminal.path)
        return terminal

    def run_briefly(self, *args):
        return subprocess.run([PROGRAM] + list(args), env=self.env, capture_output=True,
                              timeout=DEADLINE, stdin=subprocess.DEVNULL)

    def transcript(self, path, running=False):
        # Every line a whole JSON object: json.loads fails on a torn one. While
        # the program runs, a reader may meet a record still being written:
        # only the lines ended so far count then.
        text = path.read_text(encoding="utf-8")
        if running:
            text = text[:text.rfind("\n") + 1]
        return [json.loads(line) for line in text.splitlines()]

    # -- the command line --------------------------------------------------

    def test_arguments_without_a_display(self):
        help_run = self.run_briefly("--help")
        self.assertEqual(help_run.returncode, 0)
        self.assertTrue(help_run.stdout.startswith(b"Usage: gnss-emulator [OPTION]..."))
        self.assertEqual(help_run.stderr, b"")
        version = self.run_briefly("--version")
        self.assertEqual((version.returncode, version.stdout), (0, f"gnss-emulator {VERSION}\n".encode()))

        missing = self.dir / "no-such-folder" / "t.jsonl"
        cases = [
            (["--port", "x"], "option '--port' expects an integer port number, not 'x'"),
            (["-reverse"], "unknown option '-reverse'"),
            (["--seed=4294967296", "--headless"], "option '--seed' expects a decimal number"),
            (["--port", "3", "--port", "4"], "the window has one port"),
            (["--headless", "--link", "/tmp/x", "--virtual"], "option '--link' needs '--virtual'"),
            (["--headless", "--port=3", f"--transcript={missing}"],
             f"cannot open the transcript {missing}: No such file or directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_briefly(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(message, result.stderr.decode())

    def test_a_port_that_names_no_device_exits_1_after_the_failure_entries(self):
        program = self.start("--headless", "--port", "0")
        self.assertEqual(program.finish(), 1)
        self.assertEqual(program.lines(), ["Failed to connect to COM0.",
                                           "Please check the settings and try again.",
                                           "Reason: COM0 names no device."])

    # -- headless on a pseudo-terminal ------------------------------------

    def test_headless_session_and_its_transcript(self):
        far = self.terminal(com=7)
        transcript = self.dir / "run.jsonl"
        transcript.write_text('{"earlier":"run"}\n')  # appended to, never truncated
        program = self.start("--headless", "--port", "7", "--seed", "12345",
                             "--transcript", str(transcript))
        program.wait_line(STAMP + r"Connected, testing\.\.\.")
        wait_for(lambda: pair_entries(far.wire()), "first pair")
        self.assertRegex(program.lines()[0], "^" + STAMP + r"Seed: 12345\.$")

        far.send(b"".join(q + b"*00\r\n" for q, _ in QUERIES) + b"  $GPXXX,\xe9\x00*11\r\n")
        program.wait_line(STAMP + "Not replying to unknown query:")
        replies = b"".join(reply for _, reply in QUERIES)
        wait_for(lambda: replies in PAIR.sub(b"", far.wire()), "the seven replies")
        wait_for(lambda: len(pair_entries(far.wire())) >= 3, "three pairs")
        self.assertEqual(program.stop(), 0)

        out = program.out.decode("utf-8")
        self.assertTrue(out.endswith("\n"))
        lines = program.lines()
        for (query, _), (first, second) in zip(QUERIES, zip(lines[2::2], lines[3::2])):
            self.assertRegex(first, "^" + STAMP + "Replied to query:$")
            self.assertEqual(second, query.decode())
        # Bytes shown as the window shows them: NUL as its picture, 0xE9 as é.
        self.assertEqual(lines[-1], "$GPXXX,é\u2400")

        wire = far.wire()
        entries = pair_entries(wire)
        self.assertEqual(entries, mt_nibbles(12345, len(entries)))
        records = self.transcript(transcript)
        self.assertEqual(records[0], {"earlier": "run"})
        kinds = [r["kind"] for r in records[1:]]
        self.assertEqual(kinds[:3], ["seed", "connect", "log"])
        self.assertEqual(records[1]["seed"], 12345)
        self.assertEqual(records[2]["port"], "COM7")
        self.assertEqual(kinds[-1], "disconnect")
        for record in records[1:]:
            self.assertRegex(record["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
        out_bytes = b"".join(r["bytes"].encode("latin-1") for r in records if r.get("kind") == "out")
        in_bytes = b"".join(r["bytes"].encode("latin-1") for r in records if r.get("kind") == "in")
        self.assertEqual(out_bytes, wire)
        self.assertEqual(in_bytes, b"".join(q + b"*00\r\n" for q, _ in QUERIES)
                         + b"  $GPXXX,\xe9\x00*11\r\n")
        self.assertEqual([r["text"] for r in records if r.get("kind") == "log"], lines[1:])
        # Whole writes: one record per pair and per reply.
        outs = [r["bytes"].encode("latin-1") for r in records if r.get("kind") == "out"]
        self.assertTrue(all(PAIR.fullmatch(o) or o in replies for o in outs))

    def test_a_clock_seeded_run_replays_with_its_seed(self):
        pairs = []
        for args in ([], None):
            far = self.terminal(com=8)
            if args is None:
                args = ["--seed", str(seed)]
            program = self.start("--headless", "--port", "8", *args)
            wait_for(lambda: len(pair_entries(far.wire())) >= 3, "three pairs")
            self.assertEqual(program.stop(signal.SIGINT), 0)
            seed_lines = [l for l in program.lines() if re.fullmatch(STAMP + r"Seed: \d+\.", l)]
            self.assertEqual(len(seed_lines), 1)
            seed = int(re.search(r"Seed: (\d+)\.", seed_lines[0]).group(1))
            pairs.append(pair_entries(far.wire())[:3])
            far.close()
        self.assertLess(seed, 86_400_000)  # milliseconds since midnight UTC
        self.assertEqual(pairs[0], pairs[1])
        self.assertEqual(pairs[0], mt_nibbles(seed, 3))

    # -- a lost device ----------------------------------------------------

    def test_a_lost_device_is_reopened_by_its_path_once_it_is_back(self):
        link = self.dir / "by-id-link"
        first = self.terminal()
        link.symlink_to(first.path)
        transcript = self.dir / "lost.jsonl"
        program = self.start("--headless", "--device", str(link), "--transcript", str(transcript))
        wait_for(lambda: pair_entries(first.wire()), "first pair")
        first.close()  # the adapter goes away
        program.wait_line(STAMP + r"Connection lost: .*\.")

        second = self.terminal()  # and comes back under another name
        link.unlink()
        link.symlink_to(second.path)
        program.wait_line(STAMP + r"Connected, testing\.\.\.", count=2)
        wait_for(lambda: pair_entries(second.wire()), "a pair on the new device")
        lost = [l for l in program.lines() if "Connection lost" in l]
        self.assertEqual(len(lost), 1)
        self.assertFalse(any("Failed to connect" in l for l in program.lines()))
        self.assertEqual(program.stop(), 0)
        kinds = [r["kind"] for r in self.transcript(transcript)]
        self.assertEqual([k for k in kinds if k in ("connect", "lost", "disconnect")],
                         ["connect", "lost", "connect", "disconnect"])

    def test_stop_while_waiting_for_a_lost_device_and_no_reconnect(self):
        for no_reconnect in (False, True):
            with self.subTest(no_reconnect=no_reconnect):
                far = self.terminal(com=9)
                args = ["--headless", "--port", "9"] + (["--no-reconnect"] if no_reconnect else [])
                program = self.start(*args)
                wait_for(lambda: pair_entries(far.wire()), "first pair")
                far.close()
                program.wait_line(STAMP + r"Connection lost: .*\.")
                if no_reconnect:
                    self.assertEqual(program.finish(), 1)
                else:
                    self.assertEqual(program.stop(), 0)
                self.assertRegex(program.lines()[-1], STAMP + r"Connection lost: .*\.")

    # -- the virtual port -------------------------------------------------

    def test_virtual_port_behind_a_link_serves_a_device_that_comes_and_goes(self):
        link = self.dir / "gnss0"
        link.symlink_to("/dev/pts/stale-from-a-killed-run")
        transcript = self.dir / "virtual.jsonl"
        program = self.start("--headless", "--virtual", "--link", str(link), "--seed", "99",
                             "--transcript", str(transcript))
        device = wait_for(lambda: "\n" in program.stderr() and program.stderr().split("\n")[0],
                          "the device path on standard error")
        self.assertRegex(device, r"^/dev/pts/\d+$")
        self.assertEqual(os.readlink(link), device)

        def pairs_dropped():
            if not transcript.exists():
                return 0
            return sum(r["kind"] == "dropped" for r in self.transcript(transcript, running=True))

        for visit in range(4):
            # Nobody holds the device side: the pairs go on, dropped, and
            # nothing blocks (the program keeps answering its ticks).
            before = pairs_dropped()
            wait_for(lambda: pairs_dropped() > before, "a dropped pair")
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            try:
                first = self._read_until(fd, lambda b: b.count(b"\r\n") >= 2)
                self.assertTrue(PAIR.fullmatch(first[:154]), first)  # a whole pair first
                os.write(fd, b"$PTNLQVR,S*00\r\n")
                reply = QUERIES[2][1]
                self._read_until(fd, lambda b: reply in b)
            finally:
                os.close(fd)
        self.assertEqual(program.stop(), 0)
        self.assertFalse(os.path.lexists(link))

        records = self.transcript(transcript)
        sent = [r for r in records if r["kind"] in ("out", "dropped")]
        entries = pair_entries(b"".join(r["bytes"].encode("latin-1") for r in sent))
        self.assertEqual(entries, mt_nibbles(99, len(entries)))  # draws go on unseen
        self.assertEqual(sum(r["kind"] == "in" for r in records), 4)
        self.assertEqual(len([l for l in program.lines() if l == "$PTNLQVR,S"]), 4)

    def _read_until(self, fd, done):
        data = b""
        end = time.monotonic() + DEADLINE
        while not done(data):
            left = end - time.monotonic()
            self.assertGreater(left, 0, f"read only {data!r}")
            if select.select([fd], [], [], left)[0]:
                data += os.read(fd, 4096)
        return data

    def test_link_over_something_else_or_in_a_missing_folder_is_refused(self):
        regular = self.dir / "a-file"
        regular.write_text("keep me")
        for path in (regular, self.dir / "missing" / "gnss0"):
            with self.subTest(path=path):
                result = self.run_briefly("--headless", "--virtual", "--link", str(path))
                self.assertEqual(result.returncode, 2)
                self.assertIn(f"option '--link': {path}", result.stderr.decode())
        self.assertEqual(regular.read_text(), "keep me")


if __name__ == "__main__":
    unittest.main(verbosity=2)
