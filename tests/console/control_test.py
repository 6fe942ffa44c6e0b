#!/usr/bin/python3
"""The control channel of a running program, driven as a test rig drives it:
each command's effect seen by the device under test on its line and in the
log and transcript, requests that are refused, sixteen connections of which
one never reads, and a stop.

The program's path comes in GNSS_PROGRAM (the program that runs without a
window). Every process, pseudo-terminal, socket and folder a test makes is
ended or removed by that test.
"""

import json
import os
import re
import socket
import stat
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import program_test  # noqa: E402
from program_test import DEADLINE, QUERIES, STAMP, wait_for  # noqa: E402

ROUTE = """name = "control drive"
[stream]
source = "route"
interval_ms = 200
[route]
waypoints = [[51.0, 17.0, 100.0], [51.0, 17.5, 100.0]]
speed_knots = 20
"""
OWN_PAIRS = """name = "own pair"
[stream]
source = "pairs"
interval_ms = 200
[[pairs]]
sentences = ["$GPGGA,120000.000,1000.00000,N,02000.00000,E,1,08,1.10,00120.0,M,0040.2,M,,"]
"""


class Channel:
    """One connection to the control channel: requests answered in order;
    event lines are kept apart from responses."""

    def __init__(self, address, receive_buffer=None):
        if isinstance(address, tuple):
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        else:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(DEADLINE)
        try:
            self.sock.connect(address)
        except OSError:
            self.sock.close()
            raise
        self.buffer = b""
        self.events = []
        self.next_id = 0

    def close(self):
        self.sock.close()

    def send_line(self, line):
        self.sock.sendall(line + b"\n")

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the channel was closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def response(self):
        while True:
            line = self.read_line()
            if "event" in line:
                self.events.append(line)
            else:
                return line

    def request(self, cmd, **fields):
        self.next_id += 1
        self.send_line(json.dumps(dict(cmd=cmd, id=self.next_id, **fields)).encode())
        response = self.response()
        assert response["id"] == self.next_id, response
        return response

    def ok(self, cmd, **fields):
        response = self.request(cmd, **fields)
        assert response["ok"], response
        return response["result"]

    def event(self, pattern):
        """The first event whose text matches pattern, reading on as needed."""
        regex = re.compile(pattern)
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            for index, event in enumerate(self.events):
                if regex.search(event["text"]):
                    return self.events.pop(index)
            self.events.append(self.read_line())
        raise AssertionError(f"no event matching {pattern!r}")


def gga_of(message):
    """Fields of the GGA of a message (bytes)."""
    line = next(l for l in message.split(b"\r\n") if l[3:6] == b"GGA")
    return line.split(b"*")[0].decode().split(",")


def degrees(field, side):
    value = float(field)
    result = int(value / 100) + (value % 100) / 60
    return -result if side in ("S", "W") else result


class ControlTest(unittest.TestCase):
    setUp = program_test.ProgramTest.setUp
    tearDown = program_test.ProgramTest.tearDown
    start = program_test.ProgramTest.start
    terminal = program_test.ProgramTest.terminal
    transcript = program_test.ProgramTest.transcript

    def channel(self, address, **options):
        channel = wait_for(lambda: self._connect(address, **options), "the control channel")
        self.addCleanup(channel.close)
        return channel

    @staticmethod
    def _connect(address, **options):
        try:
            return Channel(address, **options)
        except (FileNotFoundError, ConnectionRefusedError):
            return None

    def scenario(self, name, text):
        path = self.dir / name
        path.write_text(text)
        return path

    def records_after(self, path, index, kind):
        return [r for r in self.transcript(path, running=True)[index:] if r["kind"] == kind]

    def index_of(self, path, kind, text):
        records = self.transcript(path, running=True)
        return next(i for i, r in enumerate(records) if r["kind"] == kind and r.get("text") == text)

    def test_each_command_is_seen_on_the_wire_and_in_the_log_and_transcript(self):
        far = self.terminal(com=31)
        socket_path = self.dir / "control.sock"
        transcript = self.dir / "run.jsonl"
        program = self.start("--headless", "--port", "31", "--seed", "11",
                             "--scenario", str(self.scenario("drive.toml", ROUTE)),
                             "--transcript", str(transcript), "--control", f"unix:{socket_path}")
        control = self.channel(str(socket_path))
        self.assertEqual(stat.S_IMODE(os.stat(socket_path).st_mode), 0o600)
        watcher = self.channel(str(socket_path))
        watcher.ok("watch", endpoint="COM31")
        wait_for(lambda: b"GGA" in far.wire(), "the first message")

        status = control.ok("status")["receivers"]
        self.assertEqual(len(status), 1)
        self.assertEqual(status[0]["endpoint"], "COM31")
        self.assertEqual(status[0]["seed"], 11)
        self.assertEqual(status[0]["scenario"], "control drive")
        self.assertTrue(status[0]["connected"] and status[0]["fix"])
        self.assertAlmostEqual(status[0]["position"]["lat"], 51.0, places=2)

        # A fault by hand: its first and last messages, its entries and records.
        control.ok("fault", start="no-fix")
        program.wait_line(STAMP + r"Control: fault no-fix started\.")
        program.wait_line(STAMP + r"Fault started: no-fix\.")
        wait_for(lambda: len(self.records_after(transcript, self.index_of(
            transcript, "control", "Control: fault no-fix started."), "out")) >= 3,
            "three messages with the fault")
        control.ok("fault", end="no-fix")
        program.wait_line(STAMP + r"Fault ended: no-fix\.")
        wait_for(lambda: len(self.records_after(transcript, self.index_of(
            transcript, "control", "Control: fault no-fix ended."), "out")) >= 1,
            "a message after the fault")
        records = self.transcript(transcript, running=True)
        start = self.index_of(transcript, "control", "Control: fault no-fix started.")
        end = self.index_of(transcript, "control", "Control: fault no-fix ended.")
        self.assertEqual([(r["fault"], r["state"]) for r in records if r["kind"] == "fault"],
                         [("no-fix", "started"), ("no-fix", "ended")])
        during = [r["bytes"].encode("latin-1") for r in records[start:end] if r["kind"] == "out"]
        after = [r["bytes"].encode("latin-1") for r in records[end:] if r["kind"] == "out"]
        before = [r["bytes"].encode("latin-1") for r in records[:start] if r["kind"] == "out"]
        self.assertEqual(gga_of(before[-1])[6], "1")
        self.assertTrue(all(gga_of(m)[6] == "0" for m in during), during)
        self.assertEqual(gga_of(after[0])[6], "1")
        self.assertIn(during[0], far.wire())
        self.assertIn(during[-1], far.wire())
        self.assertTrue(watcher.event(r"Fault started: no-fix\.$"))

        # A move: the next message is where the receiver was moved to.
        control.ok("move", lat=-33.5, lon=151.25, alt=40)
        moved = self.index_of(transcript, "control",
                              "Control: moved to -33.500000, 151.250000, 40.0 m.")
        wait_for(lambda: self.records_after(transcript, moved, "out"), "a message after the move")
        fields = gga_of(self.records_after(transcript, moved, "out")[0]["bytes"].encode("latin-1"))
        self.assertAlmostEqual(degrees(fields[2], fields[3]), -33.5, places=6)
        self.assertAlmostEqual(degrees(fields[4], fields[5]), 151.25, places=6)
        self.assertEqual(float(fields[9]), 40.0)

        # A changed reply, and one withheld.
        query = QUERIES[2][0]
        control.ok("reply", query=query.decode(), reply="$PTNLRVR,S,CHANGED")
        far.send(query + b"\r\n")
        wait_for(lambda: b"$PTNLRVR,S,CHANGED*" in far.wire(), "the changed reply")
        control.ok("reply", query=query.decode(), reply="")
        far.send(query + b"\r\n")
        watcher.event(r"Not replying to query:$")
        self.assertEqual(far.wire().count(b"$PTNLRVR,S,CHANGED*"), 1)
        self.assertNotIn(QUERIES[2][1], far.wire())

        # A pause: no message for a second (five of its beats) while the
        # replies go on; then the stream again.
        control.ok("pause")
        paused = self.index_of(transcript, "control", "Control: stream paused.")
        pause_end = time.monotonic() + 1.0
        while time.monotonic() < pause_end:
            count = far.wire().count(QUERIES[0][1])
            far.send(QUERIES[0][0] + b"\r\n")
            wait_for(lambda: far.wire().count(QUERIES[0][1]) > count, "a reply while paused")
        control.ok("resume")
        resumed = self.index_of(transcript, "control", "Control: stream resumed.")
        wait_for(lambda: any(b"GGA" in r["bytes"].encode("latin-1") for r in
                             self.records_after(transcript, resumed, "out")), "the stream again")
        between = [r["bytes"] for r in self.transcript(transcript)[paused:resumed]
                   if r["kind"] == "out"]
        self.assertTrue(between)
        self.assertTrue(all("GGA" not in b for b in between), between)

        # A mark lines a step up with the wire.
        control.ok("mark", text="step 5: scenario")
        program.wait_line(STAMP + r"Mark: step 5: scenario")
        self.index_of(transcript, "control", "Mark: step 5: scenario")

        # A scenario with an error changes nothing; a good one takes over.
        bad = self.scenario("bad.toml", 'name = "x"\n[stream]\nsource = "nowhere"\n')
        response = control.request("scenario", file=str(bad))
        self.assertFalse(response["ok"])
        self.assertRegex(response["error"], "^" + re.escape(str(bad)) + r":3:\d+: ")
        control.ok("scenario", file=str(self.scenario("own.toml", OWN_PAIRS)))
        program.wait_line(STAMP + r"Scenario: own pair\.")
        wait_for(lambda: b"$GPGGA,120000.000,1000.00000,N" in far.wire(), "the loaded scenario")
        self.assertEqual(control.ok("status")["receivers"][0]["scenario"], "own pair")

        self.assertEqual(control.ok("stop"), {})
        self.assertEqual(program.finish(), 0)
        self.assertFalse(socket_path.exists())
        controls = [r for r in self.transcript(transcript) if r["kind"] == "control"]
        self.assertEqual([r["cmd"] for r in controls],
                         ["fault", "fault", "move", "reply", "reply", "pause", "resume", "mark",
                          "scenario", "stop"])
        logged = [l for l in program.lines() if "Control: " in l or "Mark: " in l]
        self.assertEqual(len(logged), len(controls))

    def test_sixteen_connections_one_never_reading_leave_the_receiver_alone(self):
        far = self.terminal(com=32)
        socket_path = self.dir / "c.sock"
        program = self.start("--headless", "--port", "32", "--control", f"unix:{socket_path}")
        first = self.channel(str(socket_path))
        # One watches and floods, and never reads: its responses pile up.
        deaf = self.channel(str(socket_path), receive_buffer=4096)
        deaf.send_line(b'{"cmd":"watch"}')
        deaf.sock.sendall(b'{"cmd":"status"}\n' * 5000)
        others = [first] + [self.channel(str(socket_path)) for _ in range(14)]
        for channel in others:
            self.assertTrue(channel.ok("status")["receivers"][0]["connected"])
        refused = Channel(str(socket_path))
        self.addCleanup(refused.close)
        line = refused.read_line()
        self.assertFalse(line["ok"])
        self.assertIn("16 control connections", line["error"])
        self.assertEqual(refused.sock.recv(1), b"")

        # The receiver keeps its beat and answers, and the others are served,
        # until the one that never reads is closed: then a further connection
        # takes its place.
        began = time.monotonic()
        while True:
            pairs = far.wire().count(b"$GPRMC")
            replies = far.wire().count(QUERIES[0][1])
            far.send(QUERIES[0][0] + b"\r\n")
            wait_for(lambda: far.wire().count(b"$GPRMC") > pairs
                     and far.wire().count(QUERIES[0][1]) > replies,
                     "the next pair and a reply", deadline=3)
            for channel in others:
                channel.ok("status")
            probe = Channel(str(socket_path))
            try:
                probe.send_line(b'{"id":"probe","cmd":"status"}')
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused: its one line waits to be read
            served = probe.read_line().get("id") == "probe"
            probe.close()
            if served:
                break
            self.assertLess(time.monotonic() - began, 30 + DEADLINE, "the deaf connection is open")
        self.assertGreaterEqual(time.monotonic() - began, 25)
        self.assertEqual(program.stop(), 0)

    def test_tcp_on_loopback_and_refused_addresses(self):
        far = self.terminal(com=33)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        program = self.start("--headless", "--port", "33", "--control", str(port))
        control = self.channel(("127.0.0.1", port))
        wait_for(lambda: b"GGA" in far.wire(), "the first pair")
        control.ok("fault", start="silence", for_s=0.5)
        program.wait_line(STAMP + r"Fault ended: silence\.")
        # The port in use: exit 1 naming it.
        other = self.terminal(com=34)
        second = self.start("--headless", "--port", "34", "--control", f"127.0.0.1:{port}")
        self.assertEqual(second.finish(), 1)
        self.assertIn(f"127.0.0.1:{port}: Address already in use", second.stderr())
        self.assertEqual(control.ok("stop"), {})
        self.assertEqual(program.finish(), 0)
        del other

        for address in ("0.0.0.0:4242", "192.168.1.1:4242", "[::]:4242"):
            refused = self.start("--headless", "--port", "33", "--control", address)
            self.assertEqual(refused.finish(), 2)
            self.assertIn("remote control goes through SSH", refused.stderr())
        plain = self.dir / "plain"
        plain.write_text("keep")
        refused = self.start("--headless", "--port", "33", "--control", f"unix:{plain}")
        self.assertEqual(refused.finish(), 1)
        self.assertIn("the file exists and is not a socket", refused.stderr())
        self.assertEqual(plain.read_text(), "keep")


if __name__ == "__main__":
    unittest.main()
