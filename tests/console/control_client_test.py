#!/usr/bin/python3
"""The control client end to end: the built program run without a window on
a pseudo-terminal with --control, and the same program as its client, as a
test rig runs them: exit statuses for ok, error and a bad command line, a
mark in the log, watch printing events until interrupted or until the
program stops, a socket file, and the Python example of docs/control.md
(examples/control_drop_fix.py) run against a device that asks once its fix
is gone, with the fix's loss and return seen on the wire.

The program's path comes in GNSS_PROGRAM. Only 127.0.0.1; every process,
pseudo-terminal, socket and folder a test makes is ended or removed by it.
"""

import json
import os
import re
import select
import signal
import subprocess
import sys
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import program_test  # noqa: E402
from program_test import DEADLINE, PROGRAM, free_port, wait_for  # noqa: E402

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "control_drop_fix.py"
QUERY = b"$PTNLQBA*00\r\n"
REPLY = b"$PTNLRBA,1,1,0*4B\r\n"
GGA = re.compile(rb"\$GPGGA(?:,[^,\r]*){5},(\d),[^\r]*\r\n")  # its fix quality


def fix_qualities(wire):
    """The fix quality of each GGA on the wire, in order (0: no fix)."""
    return [int(match.group(1)) for match in GGA.finditer(wire)]


class ControlClientTest(unittest.TestCase):
    # The program test's set-up, clean-up and helpers, without its tests.
    setUp = program_test.ProgramTest.setUp
    tearDown = program_test.ProgramTest.tearDown
    start = program_test.ProgramTest.start
    terminal = program_test.ProgramTest.terminal

    def start_controlled(self, address=None):
        """The program on a pseudo-terminal of the test's with a control
        channel; its device side, its process and the channel's address, once
        the channel answers."""
        terminal = self.terminal()
        address = address or f"127.0.0.1:{free_port()}"
        program = self.start("--headless", "--device", terminal.path, "--control", address,
                             "--seed", "7")
        wait_for(lambda: self.client(address, "status").returncode == 0
                 or program.process.poll() is not None, "the control channel")
        self.assertIsNone(program.process.poll(), program.stderr())
        return terminal, program, address

    def client(self, *args, timeout=DEADLINE):
        return subprocess.run([PROGRAM, "control"] + list(args), env=self.env,
                              capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)

    def watch(self, address):
        """A watching client, its standard output read line by line."""
        watcher = program_test.Program(["control", address, "watch"], self.env)
        self.programs.append(watcher)
        return watcher

    def test_exit_status_tells_ok_error_and_a_bad_command_line(self):
        _, _, address = self.start_controlled()
        ok = self.client(address, "status")
        self.assertEqual(ok.returncode, 0, ok.stderr)
        response = json.loads(ok.stdout)
        self.assertEqual((response["ok"], response["id"]), (True, 1))
        self.assertEqual(ok.stdout.count(b"\n"), 1)
        self.assertEqual(ok.stderr, b"")

        refused = self.client(address, "fault", "start=no-such-fault")
        self.assertEqual(refused.returncode, 1)
        response = json.loads(refused.stdout)
        self.assertEqual(response["ok"], False)
        self.assertTrue(response["error"])

        unknown = self.client(address, "no-such-command", "id=\"mine\"")
        self.assertEqual(unknown.returncode, 1)
        self.assertEqual(json.loads(unknown.stdout)["id"], "mine")

        bad = self.client(address, "fault", "no-fix")
        self.assertEqual(bad.returncode, 2)
        self.assertEqual(bad.stdout, b"")
        self.assertIn(b"expected KEY=VALUE, not 'no-fix'", bad.stderr)
        self.assertIn(b"Try 'gnss-emulator control --help'", bad.stderr)

        nobody = self.client(f"127.0.0.1:{free_port()}", "status")
        self.assertEqual(nobody.returncode, 1)
        self.assertIn(b"cannot reach the control channel", nobody.stderr)

    def test_a_mark_goes_into_the_log(self):
        _, program, address = self.start_controlled()
        done = self.client(address, "mark", "text=step 1: the fix goes")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        program.wait_line(r".*Mark: step 1: the fix goes.*")

    def test_watch_prints_each_event_until_interrupted(self):
        terminal, _, address = self.start_controlled()
        watcher = self.watch(address)
        response = wait_for(lambda: watcher.lines(), "the watch's response")[0]
        self.assertEqual(json.loads(response)["ok"], True)
        terminal.send(QUERY)

        def query_event():
            for line in watcher.lines()[1:]:
                event = json.loads(line)
                self.assertEqual(event["event"], "entry")
                if "$PTNLQBA" in event["text"]:
                    return event
            return None

        event = wait_for(query_event, "the query as an event")
        self.assertIn("endpoint", event)
        wait_for(lambda: REPLY in terminal.wire(), "the reply on the wire")
        self.assertEqual(watcher.stop(signal.SIGINT), 0)
        self.assertEqual(watcher.stderr(), "")

    def test_watch_ends_with_the_program(self):
        _, program, address = self.start_controlled()
        watcher = self.watch(address)
        wait_for(lambda: watcher.lines(), "the watch's response")
        stopped = self.client(address, "stop")
        self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
        self.assertEqual(program.finish(), 0)
        self.assertEqual(watcher.finish(), 0)

    def test_a_socket_file(self):
        path = self.dir / "control.sock"
        _, _, address = self.start_controlled(f"unix:{path}")
        done = self.client(address, "status")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["ok"], True)

    def test_the_python_example_drops_the_fix_and_restores_it(self):
        terminal, program, address = self.start_controlled()
        # The device under test: it asks for the receiver's state once it
        # sees the fix gone, as the example expects of a device.
        asked = threading.Event()

        def device():
            while not asked.is_set():
                if 0 in fix_qualities(terminal.wire()):
                    terminal.send(QUERY)
                    asked.set()
                    return
                select.select([], [], [], 0.02)

        wait_for(lambda: fix_qualities(terminal.wire()), "a first pair")
        thread = threading.Thread(target=device, daemon=True)
        thread.start()
        self.addCleanup(asked.set)
        example = subprocess.run([sys.executable, str(EXAMPLE), address, "--within", "20"],
                                 capture_output=True, timeout=DEADLINE * 2, env=self.env)
        self.assertEqual(example.returncode, 0, example.stdout + example.stderr)
        self.assertIn(b"PASS", example.stdout)
        # On the wire: a fix, then none before the reply to the query, and a
        # fix again after it once the example restored it.
        def restored():
            wire = terminal.wire()
            reply = wire.find(REPLY)
            after = fix_qualities(wire[reply:]) if reply >= 0 else []
            return wire if after and after[-1] != 0 else None

        wire = wait_for(restored, "a fix again after the reply")
        before = fix_qualities(wire[:wire.find(REPLY)])
        self.assertNotEqual(before[0], 0)
        self.assertIn(0, before)
        log = "\n".join(program.lines())
        self.assertIn("Mark: test: drop the fix", log)
        self.assertIn("Mark: test: fix restored", log)
        self.assertLess(log.index("Control: fault no-fix started."),
                        log.index("Control: fault no-fix ended."))


if __name__ == "__main__":
    unittest.main()
