#!/usr/bin/python3
"""A route's sentences as an independent NMEA parser (pynmea2) reads them.

Usage: route_pynmea2_test.py GNSS_SCENARIO_PRINT

Runs the print tool over the route example and over a route across the date
line, parses every sentence with its checksum checked, and compares position,
speed, course, time and date with a great-circle computation of its own.
"""
import datetime
import math
import pathlib
import subprocess
import sys
import tempfile

import pynmea2

RADIUS_M = 6371008.8
KNOT_M_S = 1852.0 / 3600.0
EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def bearing(lat1, lon1, lat2, lon2):
    p1, p2, dl = math.radians(lat1), math.radians(lat2), math.radians(lon2 - lon1)
    y = math.sin(dl) * math.cos(p2)
    x = math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl)
    return math.degrees(math.atan2(y, x)) % 360.0


def destination(lat, lon, course, distance_m):
    p1, l1, th = math.radians(lat), math.radians(lon), math.radians(course)
    d = distance_m / RADIUS_M
    p2 = math.asin(math.sin(p1) * math.cos(d) + math.cos(p1) * math.sin(d) * math.cos(th))
    l2 = l1 + math.atan2(math.sin(th) * math.sin(d) * math.cos(p1),
                         math.cos(d) - math.sin(p1) * math.sin(p2))
    return math.degrees(p2), (math.degrees(l2) + 540.0) % 360.0 - 180.0


def messages(tool, scenario, count):
    out = subprocess.run([tool, str(scenario), str(count)], check=True, capture_output=True,
                         timeout=60).stdout.decode("ascii")
    lines = out.split("\r\n")
    assert lines[-1] == "", "the output ends in CR LF"
    sentences = [pynmea2.parse(line, check=True) for line in lines[:-1]]
    assert len(sentences) == 2 * count, len(sentences)
    return list(zip(sentences[0::2], sentences[1::2]))


def check_first_leg(tool, scenario, start, a, b, speed_knots, count, satellites, hdop):
    """Messages 0..count-1 all lie on the leg from a to b."""
    course0 = bearing(a[0], a[1], b[0], b[1])
    for n, (gga, rmc) in enumerate(messages(tool, scenario, count)):
        where = f"{scenario.name} message {n}"
        assert gga.sentence_type == "GGA" and rmc.sentence_type == "RMC", where
        expected_lat, expected_lon = destination(a[0], a[1], course0,
                                                 speed_knots * KNOT_M_S * n)
        for sentence in (gga, rmc):
            assert abs(sentence.latitude - expected_lat) < 1e-6, (where, sentence.latitude)
            dlon = (sentence.longitude - expected_lon + 540.0) % 360.0 - 180.0
            assert abs(dlon) < 1e-6, (where, sentence.longitude, expected_lon)
        when = start + datetime.timedelta(seconds=n)
        assert gga.timestamp == rmc.timestamp == when.time().replace(tzinfo=gga.timestamp.tzinfo), where
        assert rmc.datestamp == when.date(), (where, rmc.datestamp)
        assert rmc.status == "A" and rmc.data[11] == "A", where  # mode indicator
        assert abs(rmc.spd_over_grnd - speed_knots) < 0.051, where
        expected_course = bearing(expected_lat, expected_lon, b[0], b[1])
        assert abs((rmc.true_course - expected_course + 180.0) % 360.0 - 180.0) < 0.051, (
            where, rmc.true_course, expected_course)
        assert gga.gps_qual == 1 and gga.num_sats == satellites and gga.horizontal_dil == hdop, where


def main():
    tool = sys.argv[1]
    start = datetime.datetime(2026, 12, 15, 9, 0, 0)
    check_first_leg(tool, EXAMPLES / "route-loop.toml", start, (48.858, 2.294), (48.861, 2.335),
                    30.0, 60, "11", "0.90")

    with tempfile.TemporaryDirectory() as folder:
        scenario = pathlib.Path(folder) / "date-line.toml"
        scenario.write_text(
            '[stream]\nsource = "route"\n'
            '[route]\nwaypoints = [[-16.5, 179.95, 10], [-16.4, -179.9, 10]]\n'
            'speed_knots = 600\nstart_time = "2026-12-31T23:59:50.000Z"\nloop = false\n'
            'satellites = 7\nhdop = 1.25\n')
        check_first_leg(tool, scenario, datetime.datetime(2026, 12, 31, 23, 59, 50),
                        (-16.5, 179.95), (-16.4, -179.9), 600.0, 30, "07", "1.25")
    print("route sentences read by pynmea2: ok")


if __name__ == "__main__":
    main()
