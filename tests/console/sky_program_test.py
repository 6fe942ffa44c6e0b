#!/usr/bin/python3
"""A route with a sky played by the built program, checked from outside:
gpsd (Debian's) reads a --tcp endpoint while the test, a second client of
the same endpoint, keeps the bytes sent; every fix and satellite view that
gpsd reports is the one those bytes say for that epoch. And the line's
capacity as the program applies it: an output too fast for a line is
refused where the run plays on a line and accepted on network endpoints,
and a paced line carries an output near its capacity without falling behind.

The program's path comes in GNSS_PROGRAM. Only 127.0.0.1; every process,
socket, System V segment and folder a test makes is ended or removed by
that test.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import tty
import unittest
from datetime import datetime, timedelta, timezone
from functools import reduce
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import program_test  # noqa: E402
from program_test import DEADLINE, STAMP, free_port, wait_for  # noqa: E402
from network_endpoints_test import Client  # noqa: E402
from scenario_program_test import KNOT_M_S, end_gpsd, route_position  # noqa: E402

GPSD = "/usr/sbin/gpsd"
GPSPIPE = shutil.which("gpspipe")
START = datetime(2026, 12, 15, 9, tzinfo=timezone.utc)
LEG = ((48.858, 2.294), (48.861, 2.335))
SPEED_KNOTS = 30.0
ROUTE = """\
name = "Sky over a short hop"
[stream]
source = "route"
interval_ms = {interval_ms}
[route]
waypoints = [[48.858, 2.294, 35.0], [48.861, 2.335, 42.0]]
speed_knots = 30.0
start_time = "2026-12-15T09:00:00.000Z"
loop = false
"""
SKY = ROUTE + """\
[sky]
systems = {systems}
[output]
sentences = ["GGA", "GSA", "GSV", "RMC"]
talker = "{talker}"
nmea = "{nmea}"
"""
EPOCHS = 4  # epochs that gpsd must report whole, fix and sky

# gpsd's JSON names systems by the u-blox numbers; GSV's talker names them on
# the wire, and NMEA 4.10's GSA names them by its system ID.
GNSSID = {"GP": 0, "GL": 6, "GA": 2, "GB": 3}
SYSTEM_ID_TALKER = {"1": "GP", "2": "GL", "3": "GA", "4": "GB"}
SYSTEM_TALKER = {"gps": "GP", "glonass": "GL", "galileo": "GA", "beidou": "GB"}
SENTENCE = re.compile(rb"\$([A-Z]{2})([A-Z]{3}),([^*\r\n]*)\*([0-9A-F]{2})\r\n")


def checksum(body):
    return reduce(lambda total, byte: total ^ byte, body, 0)


def degrees(value, hemisphere):
    whole = int(float(value) / 100)
    result = whole + (float(value) - whole * 100) / 60
    return -result if hemisphere in ("S", "W") else result


def number_system(number, nmea):
    """The talker of the system that a GSA number of a version before 4.10
    belongs to: GPS 1-32, GLONASS 65-96, Galileo 301-336, BeiDou 401-463."""
    assert nmea in ("2.3", "3.0"), nmea
    for low, high, talker in ((1, 32, "GP"), (65, 96, "GL"), (301, 336, "GA"), (401, 463, "GB")):
        if low <= number <= high:
            return talker
    raise AssertionError(f"GSA number {number} is no system's")


def gpsd_identity(talker, number, nmea):
    """(gnssid, svid, PRN) as gpsd's JSON gives a satellite: svid the
    system's own number, PRN the numbering before NMEA 4.10 (GLONASS
    65-96, Galileo 301-336, BeiDou 401-463) whatever the version sent."""
    extended = {"GP": 0, "GL": 64, "GA": 300, "GB": 400}[talker]
    if talker == "GL" or nmea in ("2.3", "3.0"):
        return GNSSID[talker], number - extended, number
    return GNSSID[talker], number, number + extended


def epochs_sent(wire, nmea):
    """Each epoch the bytes hold, by its time: the GGA's position, the
    satellites of its GSVs (identity as gpsd gives it, elevation, azimuth,
    signal strength, used or not from its GSAs) and its GSAs' DOPs."""
    epochs = {}
    epoch = None
    for match in SENTENCE.finditer(wire):
        talker, kind, fields = match.group(1).decode(), match.group(2).decode(), match.group(3)
        assert checksum(match.group(0)[1:match.group(0).index(b"*")]) == int(match.group(4), 16), \
            match.group(0)
        fields = fields.decode().split(",")
        if kind == "GGA":
            epoch = {"gga": fields, "in_view": [], "used": set(), "dops": set()}
        elif epoch is None:
            continue  # the tail of an epoch begun before the client came
        elif kind == "GSA":
            system = SYSTEM_ID_TALKER[fields[17]] if nmea in ("4.10", "4.11") else None
            for number in (int(value) for value in fields[2:14] if value):
                epoch["used"].add((system or number_system(number, nmea), number))
            epoch["dops"].add(tuple(float(value) for value in fields[14:17]))
        elif kind == "GSV":
            count = (len(fields) - 3) // 4
            for index in range(count):
                number, elevation, azimuth, snr = fields[3 + 4 * index:7 + 4 * index]
                epoch["in_view"].append((talker, int(number), int(elevation), int(azimuth),
                                         int(snr) if snr else 0))
        elif kind == "RMC":
            when = datetime.strptime(fields[8] + fields[0], "%d%m%y%H%M%S.%f").replace(
                tzinfo=timezone.utc)
            gga_time = datetime.strptime(fields[8] + epoch["gga"][0], "%d%m%y%H%M%S.%f")
            assert gga_time.replace(tzinfo=timezone.utc) == when, (epoch["gga"], fields)
            epochs[when] = epoch
            epoch = None
    return epochs


def expected_sky(epoch, nmea):
    """The satellites of an epoch as gpsd's SKY lists them, sorted."""
    return sorted((*gpsd_identity(talker, number, nmea), elevation, azimuth, snr,
                   (talker, number) in epoch["used"])
                  for talker, number, elevation, azimuth, snr in epoch["in_view"])


def reported_sky(sky):
    return sorted((s["gnssid"], s["svid"], s["PRN"], s["el"], s["az"], s["ss"], s["used"])
                  for s in sky["satellites"])


def time_of(report):
    return datetime.strptime(report["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=timezone.utc)


class SkyProgramTest(unittest.TestCase):
    setUp = program_test.ProgramTest.setUp
    start = program_test.ProgramTest.start
    run_briefly = program_test.ProgramTest.run_briefly

    def tearDown(self):
        for client in getattr(self, "clients", []):
            client.close()
        program_test.ProgramTest.tearDown(self)

    def client(self, port):
        if not hasattr(self, "clients"):
            self.clients = []
        client = Client("127.0.0.1", port)
        self.clients.append(client)
        return client

    def scenario(self, text, name="scenario.toml"):
        path = self.dir / name
        path.write_text(text, encoding="utf-8")
        return path

    # -- gpsd ------------------------------------------------------------

    def gpsd(self, endpoint_port):
        """gpsd in the foreground reading the endpoint at once (-n), on a
        port, control socket and shared-memory key of its own; ended by its
        process id, its System V segments removed."""
        port = free_port()
        env = dict(self.env, GPSD_SHM_KEY="0x4755%04x" % (os.getpid() & 0xFFFF))
        gpsd = subprocess.Popen(
            [GPSD, "-N", "-n", "-b", "-S", str(port), "-F", str(self.dir / "gpsd.sock"),
             f"tcp://127.0.0.1:{endpoint_port}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(end_gpsd, gpsd)
        return port

    def reports(self, gpsd_port, enough):
        """gpspipe -w's reports, read until enough(reports) holds (or its own
        deadline ends it)."""
        pipe = subprocess.Popen([GPSPIPE, "-w", "-x", str(DEADLINE), f"127.0.0.1:{gpsd_port}"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=self.env)

        def end():
            if pipe.poll() is None:
                pipe.kill()
                pipe.wait()
            pipe.stdout.close()

        self.addCleanup(end)
        reports = []
        for line in pipe.stdout:
            reports.append(json.loads(line))
            if enough(reports):
                break
        end()
        return reports

    @staticmethod
    def whole_epochs(reports):
        """(TPV, SKY) of each epoch that gpsd reported whole: a TPV with a
        fix and the last SKY between the TPV before it and this one (gpsd
        sends the satellites of an epoch before its fix, one SKY as each
        system's GSVs complete, the last with all of them)."""
        epochs, sky = [], None
        for report in reports:
            if report.get("class") == "SKY" and report.get("satellites"):
                sky = report
            elif report.get("class") == "TPV" and "time" in report:
                if report.get("mode") == 3 and sky is not None:
                    epochs.append((report, sky))
                sky = None
        return epochs

    @unittest.skipUnless(os.access(GPSD, os.X_OK) and GPSPIPE, "gpsd and gpspipe are needed")
    def test_gpsd_reports_the_fix_and_the_sky_that_were_sent(self):
        cases = [
            ("GN", "4.11", ["gps", "glonass", "galileo"]),
            ("GN", "3.0", ["gps", "glonass", "galileo"]),
            ("GP", "2.3", ["gps"]),
        ]
        for talker, nmea, systems in cases:
            with self.subTest(talker=talker, nmea=nmea, systems=systems):
                self.check_gpsd(talker, nmea, systems)

    def check_gpsd(self, talker, nmea, systems):
        port = free_port()
        text = SKY.format(interval_ms=500, systems=json.dumps(systems), talker=talker, nmea=nmea)
        program = self.start("--headless", "--tcp", f"127.0.0.1:{port}", "--seed", "22",
                             "--scenario", str(self.scenario(text)))
        program.wait_line(STAMP + r"Connected, testing\.\.\.")
        # The test's own client comes first: it reads all that gpsd reads.
        capture = self.client(port)
        program.wait_line(STAMP + r"Client 127\.0\.0\.1:\d+ connected\.")
        gpsd_port = self.gpsd(port)
        program.wait_line(STAMP + r"Client 127\.0\.0\.1:\d+ connected\.", count=2)
        reports = self.reports(gpsd_port, lambda reports: len(self.whole_epochs(reports)) >= EPOCHS)
        self.assertEqual(program.stop(), 0)

        sent = epochs_sent(capture.wire(), nmea)
        whole = self.whole_epochs(reports)
        self.assertGreaterEqual(len(whole), EPOCHS, reports)
        for tpv, sky in whole:
            when = time_of(tpv)
            with self.subTest(epoch=tpv["time"]):
                self.assertIn(when, sent)
                epoch = sent[when]
                seconds = (when - START).total_seconds()
                self.assertAlmostEqual(seconds * 2, round(seconds * 2), delta=1e-3)  # the grid
                # The position sent, and the route's own position then.
                gga = epoch["gga"]
                self.assertAlmostEqual(tpv["lat"], degrees(gga[1], gga[2]), delta=1e-8)
                self.assertAlmostEqual(tpv["lon"], degrees(gga[3], gga[4]), delta=1e-8)
                self.assertAlmostEqual(tpv["altMSL"], float(gga[8]), delta=1e-6)
                lat, lon, _ = route_position(*LEG, SPEED_KNOTS * KNOT_M_S * seconds)
                self.assertAlmostEqual(tpv["lat"], lat, delta=1e-6)
                self.assertAlmostEqual(tpv["lon"], lon, delta=1e-6)

                # One set of DOPs in every GSA of the epoch, and gpsd's the same.
                self.assertEqual(len(epoch["dops"]), 1, epoch["dops"])
                pdop, hdop, vdop = next(iter(epoch["dops"]))
                for key, value in (("pdop", pdop), ("hdop", hdop), ("vdop", vdop)):
                    self.assertAlmostEqual(sky[key], value, delta=1e-6, msg=key)
                self.assertEqual(float(gga[7]), hdop)
                self.assertEqual(int(gga[6]), len(epoch["used"]))

                expected = expected_sky(epoch, nmea)
                # Satellites of every system tracked, and of no other.
                self.assertEqual({gnssid for gnssid, *_ in expected},
                                 {GNSSID[SYSTEM_TALKER[system]] for system in systems})
                reported = reported_sky(sky)
                expected, reported = self.comparable_under_gpsd_322(nmea, epoch, expected,
                                                                    reported)
                self.assertEqual(reported, expected)

    @staticmethod
    def comparable_under_gpsd_322(nmea, epoch, expected, reported):
        """What gpsd 3.22 can be held to. It reads the last field of an NMEA
        4.10 GSA, the system ID, as a signal ID and takes every number of a
        GNGSA up to 32 for a GPS PRN: with 4.10 and later the used Galileo
        and BeiDou satellites (numbered 1-36 and 1-63, as the version
        defines) come out unused, and a GPS satellite that shares a number
        with one of them as used; their used flags are left out. Before
        4.10 it reads the GSV numbers 301 to 309 of a GA talker as Galileo
        201 to 209 (PRN 501 to 509) while it reads the same numbers in GSA
        as 301 to 309, so that those satellites never come out used: they
        are compared under their own number, without the used flag."""
        blurred_gpsd = set()
        if nmea in ("4.10", "4.11"):
            blurred_gpsd = {(0, number) for talker, number in epoch["used"]
                            if talker in ("GA", "GB")}

        def comparable(satellites, own):
            result = []
            for gnssid, svid, prn, el, az, ss, used in satellites:
                if nmea in ("4.10", "4.11") and (gnssid in (2, 3) or (gnssid, svid) in blurred_gpsd):
                    used = None
                elif nmea in ("2.3", "3.0") and gnssid == 2 and (svid <= 9 if own else 201 <= svid <= 209):
                    svid, prn, used = (svid, prn, None) if own else (svid - 200, prn - 200, None)
                result.append((gnssid, svid, prn, el, az, ss, used))
            return sorted(result)

        return comparable(expected, True), comparable(reported, False)

    # -- the line's capacity ------------------------------------------------

    def test_an_output_too_fast_for_a_line_is_refused_where_the_run_plays_on_one(self):
        # Twenty GGA and RMC a second need 3100 bytes a second; 19200 baud
        # carries 1920.
        path = self.scenario(ROUTE.format(interval_ms=50))
        refusal = (re.escape(f"{path}:4:15: [stream] interval_ms 50: the output needs up to 3100 "
                             "bytes a second, more than the 1920 bytes a second of the line at "
                             "19200 baud") + "\n$")
        port = free_port()
        for args in (["--virtual"], ["--tcp", f"127.0.0.1:{port}", "--pace"],
                     ["--tcp", f"127.0.0.1:{port}", "--virtual"]):
            with self.subTest(args=args):
                result = self.run_briefly("--headless", *args, "--scenario", str(path))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")  # no entry: nothing started
                self.assertRegex(result.stderr.decode(), "^" + refusal)

        # Network endpoints have no such limit: twenty epochs a second, each
        # 50 ms after the one before in its own time.
        program = self.start("--headless", "--tcp", f"127.0.0.1:{port}", "--scenario", str(path))
        program.wait_line(STAMP + r"Connected, testing\.\.\.")
        client = self.client(port)
        wait_for(lambda: client.wire().count(b"$GPRMC") >= 21, "21 epochs over TCP")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as far:
            far.bind(("127.0.0.1", 0))
            far.settimeout(DEADLINE)
            udp = self.start("--headless", "--udp", f"127.0.0.1:{far.getsockname()[1]}",
                             "--scenario", str(path))
            datagrams = b"".join(far.recv(65536) for _ in range(21))
        for program_run in (program, udp):
            self.assertEqual(program_run.stop(), 0)
        for wire in (client.wire(), datagrams):
            times = [datetime.strptime(t.decode(), "%H%M%S.%f")
                     for t in re.findall(rb"\$GPGGA,(\d{6}\.\d\d),", wire)]
            self.assertGreaterEqual(len(times), 20)
            self.assertEqual({later - earlier for earlier, later in zip(times, times[1:])},
                             {timedelta(milliseconds=50)})

    def test_a_paced_line_carries_an_output_near_its_capacity_without_falling_behind(self):
        # The pace is the scenario's [line] baud. Seven sentences need up to
        # 1895 bytes a second every 200 ms, of 1920 at 19200 baud, and 3790
        # every 100 ms, of 3840 at 38400.
        for baud, interval in ((19200, 0.2), (38400, 0.1)):
            with self.subTest(baud=baud):
                self.check_paced_line(baud, interval, epochs=30)

    def check_paced_line(self, baud, interval, epochs):
        text = ROUTE.format(interval_ms=round(interval * 1000)) + (
            '[output]\nsentences = ["GGA", "RMC", "GLL", "VTG", "ZDA", "GST", "HDT"]\n'
            f"[line]\nbaud = {baud}\n")
        link = self.dir / f"gnss{baud}"
        program = self.start("--headless", "--virtual", "--link", str(link), "--pace",
                             "--scenario", str(self.scenario(text, f"paced{baud}.toml")))
        wait_for(link.is_symlink, "the link to the virtual port")
        line = StampedLine(link)
        self.addCleanup(line.close)
        wait_for(lambda: line.wire().count(b"$GPHDT") >= epochs + 1, f"{epochs} epochs")
        self.assertEqual(program.stop(), 0)
        line.close()

        # Epoch by epoch: its bytes, and when its first and last bytes came.
        starts = [match.start() for match in re.finditer(rb"\$GPGGA,", line.wire())]
        ends = [match.end() for match in re.finditer(rb"\$GPHDT,[^\n]*\n", line.wire())]
        ends = [end for end in ends if end > starts[0]]
        found = list(zip(starts, ends))[:epochs]
        self.assertEqual(len(found), epochs)
        times = [datetime.strptime(m.decode(), "%H%M%S.%f")
                 for m in re.findall(rb"\$GPGGA,(\d{6}\.\d\d),", line.wire())][:epochs]
        # Every epoch kept, in its order.
        self.assertEqual({later - earlier for earlier, later in zip(times, times[1:])},
                         {timedelta(seconds=interval)})
        sizes = [end - start for start, end in found]
        first = [line.stamp_of(start) for start, _ in found]
        last = [line.stamp_of(end - 1) for _, end in found]

        per_second = round(1 / interval)
        for index in range(0, epochs - per_second + 1, per_second):
            self.assertLessEqual(sum(sizes[index:index + per_second]), baud // 10, index)
        measured = (found[-1][0] - found[0][0]) / (first[-1] - first[0])
        self.assertLessEqual(measured, baud / 10 * 1.02)
        # Paced: an epoch takes its wire time on the line (the median, so that
        # a late read now and then on a loaded machine does not count).
        spreads = sorted((end - start) / (size * 10 / baud)
                         for start, end, size in zip(first, last, sizes))
        self.assertTrue(0.9 <= spreads[len(spreads) // 2] <= 1.1, spreads)
        # Without drift: each epoch starts on the grid of the first; a line
        # slower than the output would push every epoch later than the last.
        offsets = [at - first[0] - index * interval for index, at in enumerate(first)]
        self.assertLess(abs(sum(offsets[-5:]) / 5 - sum(offsets[:5]) / 5), 0.05, offsets)


class StampedLine(program_test.RawReader):
    """The device side of a virtual port, raw, read on a thread of its own
    that stamps each piece (monotonic clock) as it arrives."""

    def __init__(self, path):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        super().__init__(fd, stamped=True)

    def stamp_of(self, offset):
        """When the byte at offset arrived."""
        with self.lock:
            return next(stamp for end, stamp in self.pieces if end > offset)

    def close(self):
        self.stop_reading()


if __name__ == "__main__":
    unittest.main()
