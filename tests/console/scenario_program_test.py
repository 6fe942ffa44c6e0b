#!/usr/bin/python3
"""--scenario played by the built program on a pseudo-terminal: a file with
errors refused with its place, the empty scenario as the recorded receiver
for a seed, a route read back by pynmea2, faults and changed or delayed
replies in the log and the transcript, and the grid of a scenario's beat.

The program's path comes in GNSS_PROGRAM. Every process, pseudo-terminal and
folder a test makes is ended or removed by that test.
"""

import json
import math
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest
from datetime import datetime, timedelta, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import program_test  # noqa: E402
from program_test import STAMP, free_port, mt_nibbles, pair_entries, wait_for  # noqa: E402

ROUTE = """\
name = "Short hop"
[stream]
source = "route"
interval_ms = 200
[route]
waypoints = [[48.858, 2.294, 35.0], [48.861, 2.335, 42.0]]
speed_knots = 30.0
start_time = "2026-12-15T09:00:00.000Z"
loop = false
"""
GPSD = "/usr/sbin/gpsd"
EARTH_RADIUS_M = 6371008.8
KNOT_M_S = 1852.0 / 3600.0


def route_position(start, end, distance_m):
    """Latitude, longitude and the bearing there towards end, distance_m
    along the great circle from start: written here from the spherical
    formulas, apart from the program's code."""
    lat1, lon1, lat2, lon2 = map(math.radians, (*start, *end))
    delta = distance_m / EARTH_RADIUS_M
    course = math.atan2(math.sin(lon2 - lon1) * math.cos(lat2),
                        math.cos(lat1) * math.sin(lat2)
                        - math.sin(lat1) * math.cos(lat2) * math.cos(lon2 - lon1))
    lat = math.asin(math.sin(lat1) * math.cos(delta)
                    + math.cos(lat1) * math.sin(delta) * math.cos(course))
    lon = lon1 + math.atan2(math.sin(course) * math.sin(delta) * math.cos(lat1),
                            math.cos(delta) - math.sin(lat1) * math.sin(lat))
    bearing = math.atan2(math.sin(lon2 - lon) * math.cos(lat2),
                         math.cos(lat) * math.sin(lat2)
                         - math.sin(lat) * math.cos(lat2) * math.cos(lon2 - lon))
    return math.degrees(lat), math.degrees(lon), math.degrees(bearing) % 360


def remove_segments_of(pid):
    """gpsd run as root makes System V segments for time service: removed."""
    with open("/proc/sysvipc/shm", encoding="ascii") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    for row in rows:
        if len(row) > 5 and row[4] == str(pid):
            subprocess.run(["ipcrm", "-m", row[1]], check=False)


def end_gpsd(gpsd):
    """A test's gpsd ended by its process id (killed if it outlasts the
    deadline), its System V segments removed."""
    if gpsd.poll() is None:
        gpsd.send_signal(signal.SIGTERM)
        try:
            gpsd.wait(program_test.DEADLINE)
        except subprocess.TimeoutExpired:
            gpsd.kill()
            gpsd.wait()
    remove_segments_of(gpsd.pid)


SENTENCE = re.compile(rb"(\$[^\r\n]*)\r\n")


class ScenarioProgramTest(unittest.TestCase):
    # The rig of the program's own tests, without running those tests again.
    setUp = program_test.ProgramTest.setUp
    tearDown = program_test.ProgramTest.tearDown
    start = program_test.ProgramTest.start
    terminal = program_test.ProgramTest.terminal
    run_briefly = program_test.ProgramTest.run_briefly
    transcript = program_test.ProgramTest.transcript

    def scenario(self, text, name="scenario.toml"):
        path = self.dir / name
        path.write_text(text, encoding="utf-8")
        return path

    def play(self, text, *args):
        far = self.terminal()
        program = self.start("--headless", "--device", far.path, "--no-reconnect",
                             "--scenario", str(self.scenario(text)), *args)
        return far, program

    def test_a_scenario_with_errors_is_refused_with_its_place_before_anything_starts(self):
        cases = [
            ('name = "x"\n[stream]\nsorce = "route"\n', r":3:1: .*sorce"),
            ('[stream]\ninterval_ms = 5\n', r":2:\d+: .*interval_ms"),
            ('[stream]\nsource = "route"\n[route]\nwaypoints = "here"\n', r":4:\d+: "),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                path = self.scenario(text)
                result = self.run_briefly("--headless", "--port", "0", "--scenario", str(path))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")  # no entry: nothing started
                err = result.stderr.decode()
                self.assertEqual(err.count("\n"), 1, err)
                self.assertRegex(err, "^" + re.escape(str(path)) + message)
        missing = self.dir / "missing.toml"
        result = self.run_briefly("--headless", "--port", "0", "--scenario", str(missing))
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.decode().startswith(f"{missing}:"))

    def test_the_empty_scenario_sends_the_recorded_pairs_of_the_seed(self):
        far, program = self.play("", "--seed", "777")
        program.wait_line(STAMP + r"Scenario: scenario\.toml\.")
        wait_for(lambda: len(pair_entries(far.wire())) >= 3, "three pairs")
        self.assertEqual(program.stop(), 0)
        entries = pair_entries(far.wire())
        self.assertEqual(entries, mt_nibbles(777, len(entries)))
        # Nothing but recorded pairs on the line.
        self.assertEqual(program_test.PAIR.sub(b"", far.wire()), b"")

    def test_a_route_is_read_by_an_nmea_parser_and_the_replay_ends_still(self):
        import pynmea2
        far, program = self.play(ROUTE)
        program.wait_line(STAMP + r"Scenario: Short hop\.")
        wait_for(lambda: far.wire().count(b"$GPRMC") >= 4, "four route messages")
        self.assertEqual(program.stop(), 0)
        sentences = [pynmea2.parse(s.decode(), check=True) for s in SENTENCE.findall(far.wire())]
        gga = [s for s in sentences if s.sentence_type == "GGA"]
        rmc = [s for s in sentences if s.sentence_type == "RMC"]
        self.assertAlmostEqual(gga[0].latitude, 48.858, delta=1e-6)
        self.assertAlmostEqual(gga[0].longitude, 2.294, delta=1e-6)
        self.assertAlmostEqual(gga[0].altitude, 35.0, delta=0.05)
        start = datetime(2026, 12, 15, 9, tzinfo=timezone.utc)
        for n, fix in enumerate(rmc):
            when = datetime.combine(fix.datestamp, fix.timestamp).replace(tzinfo=timezone.utc)
            self.assertEqual(when, start + timedelta(milliseconds=200 * n))
            self.assertEqual(fix.status, "A")
            self.assertAlmostEqual(fix.spd_over_grnd, 30.0, delta=0.05)
            # Eastwards and a little north: a bearing a little under 90 degrees.
            self.assertTrue(80 < fix.true_course < 90, fix.true_course)
        # Moving east along the leg, message by message.
        longitudes = [s.longitude for s in gga]
        self.assertEqual(longitudes, sorted(longitudes))
        self.assertLess(longitudes[0], longitudes[-1])

    def test_a_route_is_decoded_by_gpsd_through_gpspipe(self):
        link = self.dir / "gnss0"
        program = self.start("--headless", "--virtual", "--link", str(link),
                             "--scenario", str(self.scenario(ROUTE.replace("200", "1000"))))
        wait_for(lambda: link.is_symlink(), "the link to the virtual port")
        port = free_port()
        env = dict(self.env, GPSD_SHM_KEY="0x4754%04x" % (os.getpid() & 0xFFFF))
        gpsd = subprocess.Popen([GPSD, "-N", "-n", "-b", "-S", str(port),
                                 "-F", str(self.dir / "gpsd.sock"), str(link)],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def listening():
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    return True
                except OSError:
                    return False
            wait_for(listening, "gpsd listening")
            pipe = subprocess.run(["gpspipe", "-w", "-n", "12", f"127.0.0.1:{port}"],
                                  capture_output=True, timeout=60, env=self.env)
        finally:
            gpsd.send_signal(signal.SIGTERM)
            gpsd.wait(timeout=20)
            remove_segments_of(gpsd.pid)
        self.assertEqual(program.stop(), 0)
        reports = [json.loads(line) for line in pipe.stdout.decode().splitlines()]
        fixes = [r for r in reports if r.get("class") == "TPV" and r.get("mode", 0) >= 2
                 and "lat" in r and "time" in r]
        self.assertTrue(fixes, reports)
        start = datetime(2026, 12, 15, 9, tzinfo=timezone.utc)
        for fix in fixes:
            when = datetime.strptime(fix["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
                tzinfo=timezone.utc)
            seconds = (when - start).total_seconds()
            self.assertAlmostEqual(seconds, round(seconds), delta=1e-3)  # on the grid
            lat, lon, bearing = route_position((48.858, 2.294), (48.861, 2.335),
                                               30.0 * KNOT_M_S * seconds)
            self.assertAlmostEqual(fix["lat"], lat, delta=1e-6)
            self.assertAlmostEqual(fix["lon"], lon, delta=1e-6)
            self.assertAlmostEqual(fix["speed"], 30.0 * KNOT_M_S, delta=0.05 * KNOT_M_S)
            self.assertAlmostEqual(fix["track"], bearing, delta=0.051)

    def test_faults_on_a_timeline_are_logged_and_recorded(self):
        transcript = self.dir / "faults.jsonl"
        far, program = self.play(
            '[stream]\nsource = "route"\ninterval_ms = 100\n'
            "[route]\nwaypoints = [[10.0, 20.0, 5.0]]\n"
            '[[faults]]\nkind = "no-fix"\nfrom_s = 0.3\nfor_s = 0.3\n',
            "--transcript", str(transcript))
        program.wait_line(STAMP + r"Fault ended: no-fix\.")
        wait_for(lambda: far.wire().count(b"$GPRMC") >= 10, "ten messages")
        self.assertEqual(program.stop(), 0)
        lines = program.lines()
        started = lines.index(next(l for l in lines if l.endswith("Fault started: no-fix.")))
        ended = lines.index(next(l for l in lines if l.endswith("Fault ended: no-fix.")))
        self.assertLess(started, ended)
        rmc = re.findall(rb"\$GPRMC,[^,]*,([AV]),", far.wire())
        # Fixes, then a stretch without, then fixes again.
        text = b"".join(rmc)
        self.assertRegex(text, rb"^A+V+A+$")
        records = self.transcript(transcript)
        faults = [(r["fault"], r["state"]) for r in records if r["kind"] == "fault"]
        self.assertEqual(faults, [("no-fix", "started"), ("no-fix", "ended")])
        # Each fault record right after the log record of the same change.
        for index, record in enumerate(records):
            if record["kind"] == "fault":
                self.assertTrue(records[index - 1]["text"].endswith(
                    f"Fault {record['state']}: no-fix."))

    def test_changed_and_delayed_replies(self):
        far, program = self.play(
            '[replies]\n"$PTNLQBA" = "$PTNLRBA,2,2,0"\n"$PTNLQXX" = "$PTNLRXX,1"\n'
            '"$PTNLQNM" = ""\ndelay_ms = 300\n', "--seed", "1")
        program.wait_line(STAMP + r"Scenario: scenario\.toml\.")
        far.send(b"$PTNLQNM\r\n$PTNLQBA\r\n$PTNLQXX*00\r\n")
        program.wait_line(STAMP + r"Replying in 300 ms to query:", count=2)
        program.wait_line(STAMP + r"Not replying to query:")
        wait_for(lambda: b"$PTNLRXX,1*" in far.wire(), "the added reply")
        self.assertEqual(program.stop(), 0)
        wire = far.wire()
        self.assertIn(b"$PTNLRBA,2,2,0*4B\r\n"[:15], wire)
        self.assertNotIn(b"$PTNLRNM", wire)
        self.assertLess(wire.index(b"$PTNLRBA"), wire.index(b"$PTNLRXX"))
        # The pairs went on while the replies waited.
        self.assertEqual(program_test.PAIR.sub(b"", re.sub(rb"\$PTNLR[^\r]*\r\n", b"", wire)), b"")

    def test_a_grid_beat_does_not_drift(self):
        far, program = self.play(ROUTE.replace("loop = false", "loop = true"))
        arrivals = []

        def count():
            n = far.wire().count(b"$GPRMC")
            while len(arrivals) < n:
                arrivals.append(time.monotonic())
            return n >= 16
        wait_for(count, "sixteen messages")
        self.assertEqual(program.stop(), 0)
        # Message n is due n x 200 ms after the first; late ticks must not add
        # up. The bound is generous: a loaded machine delays single messages.
        for n, at in enumerate(arrivals[:16]):
            self.assertLess(abs((at - arrivals[0]) - 0.2 * n), 1.0, n)


if __name__ == "__main__":
    unittest.main()
