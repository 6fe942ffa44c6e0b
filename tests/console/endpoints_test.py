#!/usr/bin/python3
"""Several endpoints in one process without a window, driven from the command
line as a rig drives them: each endpoint one receiver with its own draws,
log lines and transcript records named by endpoint, one endpoint that does
not open stopping the start, a lost port taken up again while another goes
on, and a process that never loads the window system.

The program's path comes in GNSS_PROGRAM (the program that runs without a
window). Every process, pseudo-terminal, link and folder a test makes is
ended or removed by that test.
"""

import os
import re
import select
import signal
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import program_test  # noqa: E402
from program_test import PAIR, QUERIES, STAMP, mt_nibbles, pair_entries, wait_for  # noqa: E402


def wire_of(records, endpoint, kinds=("out", "dropped")):
    return b"".join(r["bytes"].encode("latin-1") for r in records
                    if r.get("endpoint") == endpoint and r["kind"] in kinds)


class EndpointsTest(unittest.TestCase):
    # The program test's set-up, clean-up and helpers, without its tests.
    setUp = program_test.ProgramTest.setUp
    tearDown = program_test.ProgramTest.tearDown
    start = program_test.ProgramTest.start
    terminal = program_test.ProgramTest.terminal
    transcript = program_test.ProgramTest.transcript
    _read_until = program_test.ProgramTest._read_until

    def device_paths(self, program, count):
        """The pseudo-terminal paths, one line each on standard error."""
        return wait_for(lambda: program.stderr().count("\n") >= count
                        and program.stderr().split("\n")[:count],
                        f"{count} device paths on standard error")

    def open_device(self, path):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        return fd

    def test_two_endpoints_draw_as_two_runs_of_one_endpoint_each(self):
        seed = 4294967295  # the second endpoint's seed wraps to 0
        link = self.dir / "gnss-a"
        transcript = self.dir / "two.jsonl"
        program = self.start("--headless", "--virtual", "--link", str(link), "--virtual",
                             "--seed", str(seed), "--transcript", str(transcript))
        first, second = self.device_paths(program, 2)
        names = [str(link), second]
        read = {}
        for name, path in zip(names, (first, second)):
            fd = self.open_device(path)
            read[name] = self._read_until(fd, lambda b: len(PAIR.findall(b)) >= 3)
        self.assertEqual(program.stop(), 0)

        records = self.transcript(transcript)
        self.assertTrue(all(r.get("endpoint") in names for r in records))
        seeds = {r["endpoint"]: r["seed"] for r in records if r["kind"] == "seed"}
        self.assertEqual(seeds, {names[0]: seed, names[1]: 0})
        together = {}
        for index, name in enumerate(names):
            sent = pair_entries(wire_of(records, name))
            self.assertEqual(sent, mt_nibbles((seed + index) % 2**32, len(sent)))
            # What the device read is what the transcript says went out to it.
            self.assertIn(PAIR.search(read[name]).group(0), wire_of(records, name, ("out",)))
            together[name] = sent

        # The same seeds, each alone in a run of its own, send the same pairs.
        for index, name in enumerate(names):
            alone = self.dir / f"alone{index}.jsonl"
            single = self.start("--headless", "--virtual", "--seed", str((seed + index) % 2**32),
                                "--transcript", str(alone))
            count = len(together[name])
            wait_for(lambda: alone.exists() and len(pair_entries(wire_of(
                [dict(r, endpoint=None) for r in self.transcript(alone, running=True)],
                None))) >= count,
                f"{count} pairs of the run alone")
            self.assertEqual(single.stop(), 0)
            records_alone = self.transcript(alone)
            self.assertFalse(any("endpoint" in r for r in records_alone))
            sent_alone = pair_entries(wire_of([dict(r, endpoint=None) for r in records_alone], None))
            self.assertEqual(sent_alone[:count], together[name])

    def test_log_lines_name_their_endpoint(self):
        far = self.terminal(com=31)
        link = self.dir / "gnss-b"
        program = self.start("--headless", "--port", "31", "--virtual", "--link", str(link),
                             "--seed", "7")
        self.device_paths(program, 1)
        program.wait_line(STAMP + r"COM31: Connected, testing\.\.\.")
        program.wait_line(STAMP + re.escape(str(link)) + r": Connected, testing\.\.\.")
        far.send(QUERIES[0][0] + b"*00\r\n")
        program.wait_line(re.escape("COM31: " + QUERIES[0][0].decode()))
        wait_for(lambda: QUERIES[0][1] in far.wire(), "the reply on COM31")
        wait_for(lambda: len(pair_entries(far.wire())) >= 2, "two pairs on COM31")
        self.assertEqual(program.stop(), 0)

        lines = program.lines()
        self.assertRegex(lines[0], "^" + STAMP + r"COM31: Seed: 7\.$")
        self.assertRegex(lines[1], "^" + STAMP + re.escape(str(link)) + r": Seed: 8\.$")
        replied = lines.index("COM31: " + QUERIES[0][0].decode())
        self.assertRegex(lines[replied - 1], "^" + STAMP + r"COM31: Replied to query:$")
        self.assertTrue(all(re.match(STAMP + "(COM31|" + re.escape(str(link)) + "): ", l)
                            or l == "COM31: " + QUERIES[0][0].decode() for l in lines), lines)
        # COM31 is the first endpoint: its stream is that of seed 7.
        self.assertEqual(pair_entries(far.wire())[:2], mt_nibbles(7, 2))

    def test_a_held_line_holds_up_no_other_endpoint(self):
        # The first device stays open and never reads, and its queries' replies
        # fill its line until the program finds it stalled; the second reads
        # all the time and asks now and then. Bounds are generous: a line
        # that waited for the held one took its wire time plus 2 s.
        transcript = self.dir / "held.jsonl"
        program = self.start("--headless", "--virtual", "--virtual", "--seed", "3",
                             "--transcript", str(transcript))
        held_path, read_path = self.device_paths(program, 2)
        held = self.open_device(held_path)
        read = self.open_device(read_path)
        os.set_blocking(held, False)
        query, reply = QUERIES[0][0] + b"\r\n", QUERIES[0][1]
        stalled = re.compile(STAMP + re.escape(held_path) + r": Output stalled: the device takes "
                             r"no bytes; messages are dropped until it does\.")
        pair_times, asked, answered = [], [], []

        def turn(measuring):
            try:
                os.write(held, query * 16)
            except BlockingIOError:
                pass
            if measuring and (not asked or time.monotonic() - asked[-1] > 0.5):
                os.write(read, query)
                asked.append(time.monotonic())
            if select.select([read], [], [], 0.01)[0]:
                chunk = os.read(read, 65536)
                if measuring:
                    pair_times.extend([time.monotonic()] * chunk.count(b"$GPGGA"))
                    answered.extend([time.monotonic()] * chunk.count(reply))

        # Measured from the start, through the stall (when the program of old
        # waited), to three seconds after it.
        end = time.monotonic() + program_test.DEADLINE
        while not any(stalled.fullmatch(line) for line in program.lines()):
            self.assertLess(time.monotonic(), end, f"no stall; output: {program.lines()}")
            turn(True)
        measured = time.monotonic() + 3.0
        while time.monotonic() < measured or len(answered) < len(asked):
            self.assertLess(time.monotonic(), end + 4.0, f"{len(asked)} asked, {len(answered)} "
                            "answered")
            turn(time.monotonic() < measured)
        self.assertGreaterEqual(len(pair_times), 3, "the second endpoint's pairs")
        self.assertLess(max(b - a for a, b in zip(pair_times, pair_times[1:])), 1.5)
        self.assertLess(max(b - a for a, b in zip(asked, answered)), 0.5)
        self.assertFalse(any(re.fullmatch(STAMP + re.escape(read_path) + r": Output stalled.*",
                                          line) for line in program.lines()))
        self.assertEqual(program.stop(), 0)
        # The stall is in the transcript too, as a log record of its endpoint.
        self.assertTrue(any(r["kind"] == "log" and r.get("endpoint") == held_path
                            and r["text"].endswith("Output stalled: the device takes no bytes; "
                                                   "messages are dropped until it does.")
                            for r in self.transcript(transcript)))

    def test_an_endpoint_that_does_not_open_stops_the_start(self):
        link = self.dir / "gnss-c"
        transcript = self.dir / "failed.jsonl"
        program = self.start("--headless", "--virtual", "--link", str(link), "--port", "0",
                             "--transcript", str(transcript))
        self.assertEqual(program.finish(), 1)
        self.assertEqual(program.lines()[-3:], ["COM0: Failed to connect to COM0.",
                                                "COM0: Please check the settings and try again.",
                                                "COM0: Reason: COM0 names no device."])
        self.assertFalse(os.path.lexists(link))
        records = self.transcript(transcript)
        self.assertFalse([r for r in records if r["kind"] in ("out", "dropped")])

    def test_a_lost_port_is_reopened_while_another_goes_on(self):
        steady = self.terminal(com=32)
        link = self.dir / "by-id-link"
        first = self.terminal()
        link.symlink_to(first.path)
        program = self.start("--headless", "--device", str(link), "--port", "32")
        name = re.escape(str(link))
        wait_for(lambda: pair_entries(first.wire()), "first pair")
        first.close()
        program.wait_line(STAMP + name + r": Connection lost: .*\.")
        at_loss = len(pair_entries(steady.wire()))
        # The other endpoint goes on with its beat while this one is away.
        wait_for(lambda: len(pair_entries(steady.wire())) >= at_loss + 2, "two more pairs")

        second = self.terminal()
        link.unlink()
        link.symlink_to(second.path)
        program.wait_line(STAMP + name + r": Connected, testing\.\.\.", count=2)
        wait_for(lambda: pair_entries(second.wire()), "a pair on the device that came back")
        self.assertEqual(program.stop(), 0)
        self.assertEqual(len([l for l in program.lines() if "COM32: Connected" in l]), 1)
        self.assertFalse([l for l in program.lines() if "COM32: Connection lost" in l])

    def test_no_reconnect_ends_the_run_when_one_port_is_lost(self):
        far = self.terminal(com=33)
        other = self.terminal(com=34)
        program = self.start("--headless", "--port", "33", "--port", "34", "--no-reconnect")
        wait_for(lambda: pair_entries(far.wire()) and pair_entries(other.wire()), "first pairs")
        far.close()
        self.assertEqual(program.finish(), 1)
        self.assertRegex(program.lines()[-1], STAMP + r"COM33: Connection lost: .*\.")

    @unittest.skipUnless(sys.platform.startswith("linux"), "reads /proc")
    def test_the_run_without_a_window_loads_no_window_system(self):
        program = self.start("--headless", "--virtual", "--virtual")
        self.device_paths(program, 2)
        program.wait_line(STAMP + r".*: Connected, testing\.\.\.", count=2)
        maps = Path(f"/proc/{program.process.pid}/maps").read_text()
        libraries = {Path(line.split()[-1]).name for line in maps.splitlines()
                     if ".so" in line.split()[-1]}
        window_system = [l for l in libraries
                         if re.match(r"lib(Qt\d|X11|xcb|GL|EGL|wayland|gtk|gdk)", l)]
        self.assertEqual(window_system, [], sorted(libraries))
        self.assertEqual(program.stop(signal.SIGINT), 0)

    @unittest.skipUnless(sys.platform.startswith("linux"), "reads /proc")
    def test_the_window_is_the_window_program_in_the_same_process(self):
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        program = self.start("--port", "3")
        exe = Path(f"/proc/{program.process.pid}/exe")
        wait_for(lambda: os.readlink(exe).endswith("/gnss-emulator-window"),
                 "the window program in the process started")
        self.assertEqual(Path(os.readlink(exe)).parent, Path(program_test.PROGRAM).resolve().parent)
        program.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
