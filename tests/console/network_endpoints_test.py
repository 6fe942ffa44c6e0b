#!/usr/bin/python3
"""TCP and UDP endpoints of a run without a window, driven from the command
line as a rig drives them: TCP clients that see one stream and their own
replies only, a client that stops reading and misses messages whole, UDP
datagrams that are whole messages, a TCP endpoint beside a virtual port
with the seeds of two runs, a port in use, and gpsd as a real client.

The program's path comes in GNSS_PROGRAM. Only 127.0.0.1 and ::1; every
process, socket and folder a test makes is ended or removed by that test.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import program_test  # noqa: E402
from scenario_program_test import end_gpsd  # noqa: E402
from program_test import (PAIR, QUERIES, STAMP, free_port, mt_nibbles, pair_entries,  # noqa: E402
                          wait_for)

GPSD = "/usr/sbin/gpsd"
GPSPIPE = shutil.which("gpspipe")


def wire_of(records, kinds=("out",), client=None):
    return b"".join(r["bytes"].encode("latin-1") for r in records
                    if r["kind"] in kinds and r.get("client") == client)


class Client:
    """A TCP client that reads everything on a thread of its own."""

    def __init__(self, host, port, family=socket.AF_INET, receive_buffer=None, read=True):
        self.socket = socket.socket(family, socket.SOCK_STREAM)
        if receive_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.connect((host, port))
        self.name = self.socket.getsockname()
        self.received = bytearray()
        self.lock = threading.Lock()
        self.reader = None
        if read:
            self.start_reading()

    def start_reading(self):
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = self.socket.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.received += chunk

    def wire(self):
        with self.lock:
            return bytes(self.received)

    def close(self):
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        if self.reader:
            self.reader.join()
        self.socket.close()


class NetworkEndpointsTest(unittest.TestCase):
    setUp = program_test.ProgramTest.setUp
    start = program_test.ProgramTest.start
    transcript = program_test.ProgramTest.transcript

    def tearDown(self):
        for client in getattr(self, "clients", []):
            client.close()
        program_test.ProgramTest.tearDown(self)

    def client(self, *args, **kwargs):
        if not hasattr(self, "clients"):
            self.clients = []
        client = Client(*args, **kwargs)
        self.clients.append(client)
        return client

    def client_name(self, client):
        host, port = client.name[:2]
        return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"

    def test_clients_see_one_stream_and_their_own_replies_only(self):
        port = free_port()
        transcript = self.dir / "tcp.jsonl"
        program = self.start("--headless", "--tcp", str(port), "--seed", "3",
                             "--transcript", str(transcript))
        program.wait_line(STAMP + r"Connected, testing\.\.\.")
        first = self.client("127.0.0.1", port)
        second = self.client("127.0.0.1", port)
        for client in (first, second):
            program.wait_line(STAMP + re.escape(f"Client {self.client_name(client)} connected."))
        first.socket.sendall(QUERIES[0][0] + b"*00\r\n")
        second.socket.sendall(QUERIES[2][0] + b"*00\r\n")
        wait_for(lambda: QUERIES[0][1] in first.wire() and QUERIES[2][1] in second.wire(),
                 "each client's reply")
        wait_for(lambda: len(pair_entries(first.wire())) >= 2
                 and len(pair_entries(second.wire())) >= 2, "two pairs for each client")
        self.assertNotIn(QUERIES[2][1], first.wire())
        self.assertNotIn(QUERIES[0][1], second.wire())
        # The second came in after the first, perhaps after a pair: from then
        # on both read the same pairs.
        pairs = [[m.group(0) for m in PAIR.finditer(c.wire())] for c in (first, second)]
        self.assertTrue(any(pairs[0][k:k + len(pairs[1])] == pairs[1][:len(pairs[0]) - k]
                            for k in range(3)), pairs)
        first_name = self.client_name(first)
        first.close()
        self.clients.remove(first)
        program.wait_line(STAMP + re.escape(f"Client {first_name} disconnected."))
        self.assertEqual(program.stop(), 0)

        records = self.transcript(transcript)
        self.assertFalse(any("endpoint" in r for r in records))
        for client, (query, reply) in ((first, QUERIES[0]), (second, QUERIES[2])):
            name = self.client_name(client)
            self.assertIn(query, wire_of(records, ("in",), name))
            self.assertIn(reply, wire_of(records, ("out",), name))
            # What the client read is what the transcript says went out to it.
            out = wire_of(records, ("out",), name)
            self.assertTrue(out.startswith(client.wire()) or client.wire().startswith(out))
        self.assertIn("Client " + first_name + " connected.",
                      [r["text"][22:] for r in records if r["kind"] == "log"])

    def test_ipv6_clients_are_named_in_brackets(self):
        port = free_port(socket.AF_INET6, "::1")
        program = self.start("--headless", "--tcp", f"[::1]:{port}", "--seed", "1")
        program.wait_line(STAMP + r"Connected, testing\.\.\.")
        client = self.client("::1", port, socket.AF_INET6)
        program.wait_line(STAMP + re.escape(f"Client {self.client_name(client)} connected."))
        self.assertTrue(self.client_name(client).startswith("[::1]:"))
        wait_for(lambda: pair_entries(client.wire()), "a pair over IPv6")
        self.assertEqual(program.stop(), 0)

    def test_a_client_that_stops_reading_misses_messages_whole(self):
        port = free_port()
        transcript = self.dir / "slow.jsonl"
        program = self.start(
            "--headless", "--tcp", str(port), "--seed", "9", "--transcript", str(transcript))
        program.wait_line(STAMP + r"Connected, testing\.\.\.")
        fast = self.client("127.0.0.1", port)
        slow = self.client("127.0.0.1", port, receive_buffer=4096, read=False)
        slow_name = self.client_name(slow)
        program.wait_line(STAMP + re.escape(f"Client {slow_name} connected."))
        # Queries it never reads the replies of, until its socket takes no more.
        query = QUERIES[0][0] + b"*00\r\n"
        slow.socket.setblocking(False)

        def dropped_for_slow():
            try:
                slow.socket.send(query * 64)
            except BlockingIOError:
                pass
            return transcript.exists() and any(
                r["kind"] == "dropped" and r.get("client") == slow_name
                and PAIR.fullmatch(r["bytes"].encode("latin-1"))
                for r in self.transcript(transcript, running=True))

        wait_for(dropped_for_slow, "a pair dropped for the client that stopped reading", 60)
        at_drop = len(pair_entries(fast.wire()))
        wait_for(lambda: len(pair_entries(fast.wire())) >= at_drop + 2, "two more pairs")
        # The fast client missed nothing: every pair from its first on.
        records = self.transcript(transcript, running=True)
        fast_out = wire_of(records, ("out",), self.client_name(fast))
        self.assertFalse([r for r in records if r["kind"] == "dropped"
                          and r.get("client") == self.client_name(fast)])
        self.assertTrue(fast_out.startswith(fast.wire()) or fast.wire().startswith(fast_out))
        # What the slow client reads at last is whole lines only: a message
        # is dropped whole, never cut.
        slow.socket.setblocking(True)
        slow.start_reading()
        slow_out = wire_of(records, ("out",), slow_name)
        wait_for(lambda: len(slow.wire()) >= len(slow_out), "the slow client's pending output")
        text = slow.wire()
        self.assertTrue(text.endswith(b"\r\n"))
        for line in text.split(b"\r\n")[:-1]:
            self.assertRegex(line, rb"^\$(GPGGA|GPRMC|PTNLRBA),[^$]*\*[0-9A-F]{2}$")
        self.assertEqual(program.stop(), 0)

    def test_udp_datagrams_are_whole_messages(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as far:
            far.bind(("127.0.0.1", 0))
            far.settimeout(program_test.DEADLINE)
            port = far.getsockname()[1]
            transcript = self.dir / "udp.jsonl"
            program = self.start("--headless", "--udp", f"127.0.0.1:{port}", "--seed", "11",
                                 "--transcript", str(transcript))
            datagrams = [far.recv(65536) for _ in range(3)]
            self.assertEqual(program.stop(), 0)
        for datagram in datagrams:
            self.assertRegex(datagram, PAIR)
            self.assertEqual(PAIR.fullmatch(datagram).group(0), datagram)
        self.assertEqual(pair_entries(b"".join(datagrams)), mt_nibbles(11, 3))
        records = self.transcript(transcript)
        self.assertEqual([r["port"] for r in records if r["kind"] == "connect"],
                         [f"udp:127.0.0.1:{port}"])

    def test_tcp_beside_a_virtual_port_draws_as_two_runs(self):
        seed = 20
        port = free_port()
        transcript = self.dir / "mixed.jsonl"
        program = self.start("--headless", "--virtual", "--tcp", f"127.0.0.1:{port}",
                             "--seed", str(seed), "--transcript", str(transcript))
        name = f"tcp:127.0.0.1:{port}"
        program.wait_line(STAMP + re.escape(name) + r": Connected, testing\.\.\.")
        client = self.client("127.0.0.1", port)
        program.wait_line(STAMP + re.escape(f"{name}: Client {self.client_name(client)} "
                                            "connected."))
        wait_for(lambda: len(pair_entries(client.wire())) >= 3, "three pairs over TCP")
        self.assertEqual(program.stop(), 0)
        records = self.transcript(transcript)
        endpoint = [r for r in records if r.get("endpoint") == name]
        sent = pair_entries(b"".join(r["bytes"].encode("latin-1") for r in endpoint
                                     if r["kind"] == "dropped" or
                                     (r["kind"] == "out" and r.get("client")
                                      == self.client_name(client))))
        self.assertGreaterEqual(len(sent), 3)
        self.assertEqual(sent, mt_nibbles(seed + 1, len(sent)))
        self.assertEqual({r["seed"] for r in endpoint if r["kind"] == "seed"}, {seed + 1})
        # The same endpoint alone with seed S + 1 sends the same pairs.
        alone_port = free_port()
        alone = self.start("--headless", "--tcp", str(alone_port), "--seed", str(seed + 1))
        alone.wait_line(STAMP + r"Connected, testing\.\.\.")
        alone_client = self.client("127.0.0.1", alone_port)
        wait_for(lambda: len(pair_entries(alone_client.wire())) >= 2, "two pairs alone")
        self.assertEqual(alone.stop(), 0)
        # Its client may connect after the first pairs went out to nobody:
        # what it reads is the same draws from where it came in.
        entries = pair_entries(alone_client.wire())
        stream = mt_nibbles(seed + 1, 64)
        self.assertTrue(any(stream[k:k + len(entries)] == entries for k in range(32)), entries)

    def test_a_port_in_use_exits_1_naming_the_address(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            program = self.start("--headless", "--tcp", f"127.0.0.1:{port}")
            self.assertEqual(program.finish(), 1)
        self.assertIn(f"tcp:127.0.0.1:{port}", program.stderr())
        self.assertIn("Address already in use", program.stderr())

    @unittest.skipUnless(os.access(GPSD, os.X_OK) and GPSPIPE, "gpsd and gpspipe are needed")
    def test_gpsd_reads_a_fix_from_a_tcp_endpoint(self):
        port = free_port()
        program = self.start("--headless", "--tcp", str(port), "--seed", "2")
        program.wait_line(STAMP + r"Connected, testing\.\.\.")
        gpsd_port = free_port()
        # gpsd in the foreground on a port and control socket of its own,
        # reading the endpoint at once (-n), ended by its process id.
        gpsd = subprocess.Popen(
            [GPSD, "-N", "-n", "-S", str(gpsd_port), "-F", str(self.dir / "gpsd.sock"),
             f"tcp://127.0.0.1:{port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_gpsd, gpsd)
        program.wait_line(STAMP + r"Client 127\.0\.0\.1:\d+ connected\.")
        pipe = subprocess.Popen([GPSPIPE, "-w", "-x", str(program_test.DEADLINE),
                                 f"127.0.0.1:{gpsd_port}"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: pipe.poll() is not None or (pipe.kill(), pipe.wait()))
        fix = None
        for line in pipe.stdout:
            report = json.loads(line)
            if report.get("class") == "TPV" and report.get("mode", 0) >= 2:
                fix = report
                break
        pipe.kill()
        pipe.wait()
        pipe.stdout.close()
        self.assertIsNotNone(fix, "no fix from gpsd")
        self.assertAlmostEqual(fix["lat"], 40.739, places=2)
        self.assertAlmostEqual(fix["lon"], -74.002, places=2)


if __name__ == "__main__":
    unittest.main()
