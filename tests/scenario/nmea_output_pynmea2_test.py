#!/usr/bin/python3
"""Every sentence of every NMEA version as an independent parser (pynmea2) reads it.

Usage: nmea_output_pynmea2_test.py GNSS_NMEA_OUTPUT_DUMP GNSS_SCENARIO_PRINT

Parses, with checksums checked, the sample epoch in all ten sentences for
every version, talker and kind of fix (and without a fix), and compares what
pynmea2 reads with the sample as written out here: position, time, date,
course, speed, fix quality and mode, the satellites and their numbering, the
DOPs and each version's own fields. Then a route with its own output at
5 epochs a second, through the scenario player, read the same way.
"""
import datetime
import math
import pathlib
import subprocess
import sys
import tempfile

import pynmea2

LAT = 51 + 6.98 / 60
LON = -(17 + 13.45 / 60)
TIME = datetime.time(7, 8, 9, 120000)
DATE = datetime.date(2026, 3, 5)
QUALITY = {"gps": (1, "A", 3.0), "dgps": (2, "D", 1.0), "rtk-float": (5, "F", 0.3),
           "rtk-fixed": (4, "R", 0.02)}
# (system talker, number, elevation, azimuth, SNR or "") as sample_epoch.h has them;
# the numbers as each version writes them are worked out in satellite_id.
SKY = [("GP", 5, 62, 46, "44"), ("GP", 12, 8, 0, ""), ("GP", 29, 30, 120, "38"),
       ("GL", 5, 40, 200, "40"), ("GL", 24, 10, 300, "30"),
       ("GA", 11, 55, 80, "42"), ("GB", 7, 20, 250, "35")]
USED = {("GP", 5), ("GP", 29), ("GL", 5), ("GA", 11), ("GB", 7)}
SYSTEM_ID = {"GP": "1", "GL": "2", "GA": "3", "GB": "4"}
SIGNAL_ID = {"GP": "1", "GL": "1", "GA": "7", "GB": "1"}


def satellite_id(system, number, version):
    new = version in ("4.10", "4.11")
    return {"GP": number, "GL": 64 + number,
            "GA": number if new else 300 + number, "GB": number if new else 400 + number}[system]


def read_messages(text):
    """(header fields, parsed sentences) for each message of the dump."""
    assert text.endswith("\r\n")
    messages = []
    for line in text.split("\r\n")[:-1]:
        if line.startswith("# "):
            messages.append((dict(item.split("=") for item in line[2:].split()), []))
        else:
            messages[-1][1].append(pynmea2.parse(line, check=True))
    return messages


def near(a, b, tolerance, where):
    assert abs(a - b) <= tolerance, (where, a, b)


def check_position(sentence, where):
    near(sentence.latitude, LAT, 1e-7, where)
    near(sentence.longitude, LON, 1e-7, where)


def check_message(header, sentences):
    version, talker, fix = header["nmea"], header["talker"], header["fix"]
    where = f"nmea {version} talker {talker} fix {fix}"
    new = version in ("4.10", "4.11")
    has_fix = fix != "none"
    quality, mode, range_error = QUALITY.get(fix, (0, "N", None))
    by_type = {}
    for sentence in sentences:
        by_type.setdefault(sentence.sentence_type, []).append(sentence)
        if sentence.sentence_type != "GSV":
            assert sentence.talker == talker, (where, sentence)
    assert sorted(by_type) == sorted(["GGA", "RMC", "GLL", "GNS", "GSA", "GSV", "VTG", "ZDA",
                                      "GST", "HDT"]), (where, sorted(by_type))

    gga, = by_type["GGA"]
    rmc, = by_type["RMC"]
    gll, = by_type["GLL"]
    gns, = by_type["GNS"]
    vtg, = by_type["VTG"]
    zda, = by_type["ZDA"]
    gst, = by_type["GST"]
    hdt, = by_type["HDT"]
    for sentence in (gga, rmc, gll, gns, zda, gst):
        assert sentence.timestamp.replace(tzinfo=None) == TIME, (where, sentence)
    assert rmc.datestamp == DATE and zda.datestamp == DATE, where
    assert gga.gps_qual == quality, where
    assert rmc.status == ("A" if has_fix else "V") and gll.status == rmc.status, where
    assert rmc.data[11] == mode and gll.faa_mode == mode and vtg.faa_mode == mode, where
    assert len(rmc.data) == (13 if new else 12), (where, rmc.data)
    assert len(gns.data) == (13 if new else 12), (where, gns.data)
    assert gns.mode_indicator == (mode * 4 if new else mode * 2), (where, gns.mode_indicator)
    if has_fix:
        for sentence in (gga, rmc, gll, gns):
            check_position(sentence, where)
        assert gga.num_sats == "05" and gns.num_sats == "05", where
        assert gga.horizontal_dil == "0.95" and gns.hdop == "0.95", where
        near(gga.altitude, 120.0, 1e-9, where)
        assert rmc.spd_over_grnd == 5.5 and rmc.true_course == 271.3, where
        assert vtg.true_track == 271.3 and float(vtg.spd_over_grnd_kts) == 5.5, where
        near(vtg.spd_over_grnd_kmph, 5.5 * 1.852, 0.05, where)
        assert float(hdt.heading) == 271.3, where
        near(gst.rms, range_error, 1e-9, where)
        for axis in (gst.std_dev_major, gst.std_dev_minor, gst.std_dev_latitude,
                     gst.std_dev_longitude):
            near(axis, range_error * 0.95 / math.sqrt(2), 0.0006, where)
        near(gst.std_dev_altitude, range_error * 1.5, 0.0006, where)
    else:
        assert gga.latitude == 0.0 and gga.num_sats == "00" and gga.horizontal_dil == "", where
        assert rmc.lat == "" and vtg.true_track is None and hdt.heading is None, where
        assert gst.rms is None, where

    # GSA: one a system under GN, all in one under GP; mode 3 or 1 (no fix).
    gsas = by_type["GSA"]
    assert len(gsas) == (4 if talker == "GN" else 1), where
    listed = []
    for index, gsa in enumerate(gsas):
        assert len(gsa.data) == (18 if new else 17), (where, gsa.data)
        assert gsa.mode == "A" and gsa.mode_fix_type == ("3" if has_fix else "1"), where
        ids = [int(value) for value in gsa.data[2:14] if value]
        listed += ids
        if has_fix:
            assert (gsa.pdop, gsa.hdop, gsa.vdop) == ("1.80", "0.95", "1.50"), where
        else:
            assert ids == [] and (gsa.pdop, gsa.hdop, gsa.vdop) == ("", "", ""), where
        if new:
            expected = "GP GL GA GB".split()[index] if talker == "GN" else "GP"
            assert gsa.data[17] == SYSTEM_ID[expected], (where, gsa.data)
    expected_used = [satellite_id(system, number, version)
                     for system, number, *_ in SKY if (system, number) in USED]
    assert listed == (expected_used if has_fix else []), (where, listed)

    # GSV: the same list with and without a fix, per system.
    seen = []
    for gsv in by_type["GSV"]:
        assert gsv.num_messages == "1" and gsv.msg_num == "1", where
        blocks = (len(gsv.data) - 3) // 4
        assert len(gsv.data) == 3 + 4 * blocks + (1 if new else 0), (where, gsv.data)
        if new:
            assert gsv.data[-1] == SIGNAL_ID[gsv.talker], (where, gsv.data)
        assert int(gsv.num_sv_in_view) == blocks, where
        for block in range(blocks):
            prn, elevation, azimuth, snr = gsv.data[3 + 4 * block:7 + 4 * block]
            seen.append((gsv.talker, int(prn), int(elevation), int(azimuth), snr))
    assert seen == [(system, satellite_id(system, number, version), elevation, azimuth, snr)
                    for system, number, elevation, azimuth, snr in SKY], (where, seen)


def check_route(print_tool):
    """A route's own output through the player: every sentence parses, times step by 200 ms."""
    with tempfile.TemporaryDirectory() as folder:
        scenario = pathlib.Path(folder) / "output.toml"
        scenario.write_text(
            '[stream]\nsource = "route"\ninterval_ms = 200\n'
            '[route]\nwaypoints = [[-33.9, 18.4, 10], [-33.8, 18.5, 20]]\nspeed_knots = 25\n'
            'start_time = "2026-06-30T23:59:59.000Z"\n'
            '[output]\nsentences = ["ZDA", "GGA", "RMC", "GLL", "GNS", "VTG", "GST", "HDT"]\n'
            'talker = "GN"\nnmea = "4.11"\nevery = { ZDA = 5 }\n[line]\nbaud = 115200\n')
        out = subprocess.run([print_tool, str(scenario), "10"], check=True, capture_output=True,
                             timeout=60).stdout.decode("ascii")
    sentences = [pynmea2.parse(line, check=True) for line in out.split("\r\n")[:-1]]
    assert len(sentences) == 10 * 7 + 2, len(sentences)
    start = datetime.datetime(2026, 6, 30, 23, 59, 59)
    epoch = -1
    for sentence in sentences:
        if sentence.sentence_type in ("GGA",):
            epoch += 1
        if sentence.sentence_type == "ZDA":
            assert epoch + 1 in (0, 5), epoch
            continue
        when = start + datetime.timedelta(milliseconds=200 * epoch)
        if hasattr(sentence, "timestamp"):
            assert sentence.timestamp.replace(tzinfo=None) == when.time(), (sentence, when)
        if sentence.sentence_type == "RMC":
            assert sentence.datestamp == when.date(), sentence
            assert abs(sentence.latitude + 33.9) < 0.01 and abs(sentence.longitude - 18.4) < 0.01
            assert sentence.spd_over_grnd == 25.0, sentence


def main():
    dump, print_tool = sys.argv[1], sys.argv[2]
    out = subprocess.run([dump], check=True, capture_output=True, timeout=60).stdout
    messages = read_messages(out.decode("ascii"))
    assert len(messages) == 4 * 2 * 5, len(messages)
    for header, sentences in messages:
        check_message(header, sentences)
    check_route(print_tool)
    print(f"{sum(len(s) for _, s in messages)} sentences of every version read by pynmea2: ok")


if __name__ == "__main__":
    main()
