#!/usr/bin/python3
"""The computed sky against a computation of its own.

Usage: sky_independent_test.py GNSS_SKY_DUMP

Writes a GPS almanac (YUMA, and the same in SEM), has the dump tool compute
the sky over a day for places in mid-latitudes, near both poles and on both
sides of the date line, with GPS from the almanac and GLONASS, Galileo and
BeiDou on their nominal orbits; and computes every satellite's elevation and
azimuth and the DOPs here, from the almanac algorithm of IS-GPS-200, the
WGS-84 ellipsoid and a least-squares geometry matrix,
with numpy. Elevations and azimuths must agree within 0.1°, DOPs within 1 %,
and the satellites in view and used must be the same (but for satellites
within 0.1° of the mask or of the last used one's elevation).
"""
import datetime
import json
import math
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

MU = 3.986005e14
OMEGA_E = 7.2921151467e-5
WEEK = 604800.0
GPS_EPOCH = datetime.datetime(1980, 1, 6, tzinfo=datetime.timezone.utc)
LEAP_SECONDS = 18
WGS84_A = 6378137.0
WGS84_F = 1 / 298.257223563
MASK = 5.0
MAX_USED = 12

# The nominal Walker 24/3/1 constellations, as documented: reference epoch
# 2026-01-01T00:00:00Z, plane p (0..2) with its ascending node at longitude
# 120°·p at the epoch, satellite s (0..7) of a plane at argument of latitude
# 45°·s + 15°·p, circular.
WALKER = {"glonass": (64.8, 25510e3, 1), "galileo": (56.0, 29600e3, 1),
          "beidou": (55.0, 27906e3, 19)}
WALKER_EPOCH = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)


def gps_seconds(when):
    return (when - GPS_EPOCH).total_seconds() + LEAP_SECONDS


def almanac(count=31, week=2405, toa=319488.0):
    """Made-up but GPS-like elements: six planes, eccentricities up to 0.02."""
    rng = np.random.default_rng(20261216)
    entries = []
    for index in range(count):
        prn = index + 1 if index < 30 else 32
        entries.append({
            "prn": prn, "health": 0 if prn != 13 else 1,
            "e": float(rng.uniform(0.0, 0.02)), "toa": toa, "week": week,
            "i": math.radians(55 + rng.uniform(-2, 2)),
            "omegadot": -8e-9 + rng.uniform(-3e-10, 3e-10),
            "sqrta": 5153.6 + rng.uniform(-1, 1),
            "omega0": math.radians((index % 6) * 60 - 150 + rng.uniform(-2, 2)),
            "w": rng.uniform(-math.pi, math.pi),
            "m0": rng.uniform(-math.pi, math.pi),
            "af0": rng.uniform(-1e-4, 1e-4), "af1": 0.0,
        })
    return entries


def yuma(entries):
    text = ""
    for a in entries:
        text += (f"******** Week {a['week'] % 1024} almanac for PRN-{a['prn']:02d} ********\n"
                 f"ID:                         {a['prn']:02d}\n"
                 f"Health:                     {a['health']:03d}\n"
                 f"Eccentricity:               {a['e']:.10E}\n"
                 f"Time of Applicability(s):  {a['toa']:.4f}\n"
                 f"Orbital Inclination(rad):   {a['i']:.10f}\n"
                 f"Rate of Right Ascen(r/s):  {a['omegadot']:.10E}\n"
                 f"SQRT(A)  (m 1/2):           {a['sqrta']:.6f}\n"
                 f"Right Ascen at Week(rad):  {a['omega0']:.10E}\n"
                 f"Argument of Perigee(rad):   {a['w']:.9f}\n"
                 f"Mean Anom(rad):            {a['m0']:.10E}\n"
                 f"Af0(s):                     {a['af0']:.10E}\n"
                 f"Af1(s/s):                   {a['af1']:.10E}\n"
                 f"week:                        {a['week'] % 1024}\n\n")
    return text


def sem(entries):
    sc = math.pi
    text = f"{len(entries)} MADE-UP.ALM\n{entries[0]['week'] % 1024} {int(entries[0]['toa'])}\n\n"
    for a in entries:
        text += (f"{a['prn']}\n{a['prn'] + 40}\n0\n"
                 f"{a['e']:.14E} {a['i'] / sc - 0.3:.14E} {a['omegadot'] / sc:.14E}\n"
                 f"{a['sqrta']:.14E} {a['omega0'] / sc:.14E} {a['w'] / sc:.14E}\n"
                 f"{a['m0'] / sc:.14E} {a['af0']:.14E} {a['af1']:.14E}\n"
                 f"{a['health']}\n0\n\n")
    return text


def kepler_position(a, t):
    """IS-GPS-200 almanac algorithm; t in GPS seconds. The almanac's week is
    modulo 1024, resolved to the nearest."""
    semi = a["sqrta"] ** 2
    n0 = math.sqrt(MU / semi ** 3)
    tk = t - ((a["week"] % 1024) * WEEK + a["toa"])
    tk -= round(tk / (1024 * WEEK)) * 1024 * WEEK
    m = a["m0"] + n0 * tk
    e = a["e"]
    big_e = m
    for _ in range(30):
        big_e = m + e * math.sin(big_e)
    nu = math.atan2(math.sqrt(1 - e * e) * math.sin(big_e), math.cos(big_e) - e)
    phi = nu + a["w"]
    r = semi * (1 - e * math.cos(big_e))
    x, y = r * math.cos(phi), r * math.sin(phi)
    omega = a["omega0"] + (a["omegadot"] - OMEGA_E) * tk - OMEGA_E * a["toa"]
    return np.array([x * math.cos(omega) - y * math.cos(a["i"]) * math.sin(omega),
                     x * math.sin(omega) + y * math.cos(a["i"]) * math.cos(omega),
                     y * math.sin(a["i"])])


def walker_position(system, slot, t):
    incl, semi, first = WALKER[system]
    plane, index = divmod(slot - first, 8)
    dt = t - gps_seconds(WALKER_EPOCH)
    u = math.radians(45 * index + 15 * plane) + math.sqrt(MU / semi ** 3) * dt
    node = math.radians(120 * plane) - OMEGA_E * dt  # fixed in space, the Earth turns
    i = math.radians(incl)
    return semi * np.array([math.cos(u) * math.cos(node) - math.sin(u) * math.cos(i) * math.sin(node),
                            math.cos(u) * math.sin(node) + math.sin(u) * math.cos(i) * math.cos(node),
                            math.sin(u) * math.sin(i)])


def look(lat, lon, height, sat):
    phi, lam = math.radians(lat), math.radians(lon)
    e2 = WGS84_F * (2 - WGS84_F)
    n = WGS84_A / math.sqrt(1 - e2 * math.sin(phi) ** 2)
    rx = np.array([(n + height) * math.cos(phi) * math.cos(lam),
                   (n + height) * math.cos(phi) * math.sin(lam),
                   (n * (1 - e2) + height) * math.sin(phi)])
    rot = np.array([[-math.sin(lam), math.cos(lam), 0],
                    [-math.sin(phi) * math.cos(lam), -math.sin(phi) * math.sin(lam), math.cos(phi)],
                    [math.cos(phi) * math.cos(lam), math.cos(phi) * math.sin(lam), math.sin(phi)]])
    enu = rot @ (sat - rx)
    unit = enu / np.linalg.norm(enu)
    elevation = math.degrees(math.asin(unit[2]))
    azimuth = math.degrees(math.atan2(unit[0], unit[1])) % 360.0
    return elevation, azimuth, unit


def dops(units):
    if len(units) < 4:
        return None
    g = np.array([[-u[0], -u[1], -u[2], 1.0] for u in units])
    q = np.linalg.inv(g.T @ g)
    return (math.sqrt(q[0, 0] + q[1, 1] + q[2, 2]), math.sqrt(q[0, 0] + q[1, 1]), math.sqrt(q[2, 2]))


def expected_sky(entries, lat, lon, height, when):
    t = gps_seconds(when)
    sats = {}
    for a in entries:
        sats[("gps", a["prn"])] = (kepler_position(a, t), a["health"] == 0)
    for system, (_, _, first) in WALKER.items():
        for slot in range(first, first + 24):
            sats[(system, slot)] = (walker_position(system, slot, t), True)
    seen = {}
    for key, (position, healthy) in sats.items():
        elevation, azimuth, unit = look(lat, lon, height, position)
        seen[key] = (elevation, azimuth, unit, healthy)
    return seen


def compare(dump, entries, almanac_file, lat, lon, height, start, count, step):
    out = subprocess.run([dump, "--almanac", str(almanac_file), "--systems",
                          "gps,glonass,galileo,beidou", str(lat), str(lon), str(height), start,
                          str(count), str(step)], check=True, capture_output=True, timeout=60,
                         text=True).stdout
    epochs = [json.loads(line) for line in out.splitlines()]
    assert len(epochs) == count, len(epochs)
    checked = 0
    worst = {"angle": 0.0, "dop": 0.0}
    for epoch in epochs:
        when = datetime.datetime.fromisoformat(epoch["time"].replace("Z", "+00:00"))
        where = f"{lat},{lon} at {epoch['time']}"
        seen = expected_sky(entries, lat, lon, height, when)
        got = {(s[0], s[1]): s for s in epoch["satellites"]}
        for key, (elevation, azimuth, unit, healthy) in seen.items():
            if abs(elevation - MASK) < 0.1:
                continue  # on the mask: either answer is right
            assert (key in got) == (elevation > MASK), (where, key, elevation)
            if key not in got:
                continue
            _, _, g_el, g_az, snr, used = got[key]
            assert abs(g_el - elevation) < 0.1, (where, key, g_el, elevation)
            if elevation < 89.9:
                d_az = (g_az - azimuth + 180) % 360 - 180
                assert abs(d_az) < 0.1, (where, key, g_az, azimuth)
                worst["angle"] = max(worst["angle"], abs(d_az))
            worst["angle"] = max(worst["angle"], abs(g_el - elevation))
            assert 0 <= snr <= 99, (where, key, snr)
            checked += 1
        # Used: the highest healthy ones of each system, at most MAX_USED.
        units = []
        for system in ("gps", "glonass", "galileo", "beidou"):
            candidates = sorted(((el, key) for key, (el, _, _, ok) in seen.items()
                                 if key[0] == system and ok and el > MASK), reverse=True)
            chosen = candidates[:MAX_USED]
            units += [seen[key][2] for _, key in chosen]
            cut = chosen[-1][0] if len(candidates) > MAX_USED else None
            for el, key in candidates:
                if cut is not None and abs(el - cut) < 0.1:
                    continue  # a tie at the cut
                if abs(el - MASK) < 0.1:
                    continue
                assert got[key][5] == ((el, key) in chosen), (where, key, "used")
        want = dops(units)
        if want is None:
            assert epoch["dops"] is None, where
            continue
        assert epoch["dops"] is not None, where
        for mine, theirs in zip(want, epoch["dops"]):
            assert abs(theirs - mine) <= 0.01 * mine, (where, epoch["dops"], want)
            worst["dop"] = max(worst["dop"], abs(theirs - mine) / mine)
    return checked, worst


def main():
    dump = sys.argv[1]
    entries = almanac()
    places = [
        (48.858, 2.294, 100.0, "mid-latitude"),
        (89.95, 45.0, 0.0, "near the north pole"),
        (-89.5, -120.0, 2800.0, "near the south pole"),
        (0.3, 179.999, 0.0, "east of the date line"),
        (-17.7, -179.999, 20.0, "west of the date line"),
    ]
    with tempfile.TemporaryDirectory(prefix="gnss-sky-test-") as folder:
        yuma_file = pathlib.Path(folder) / "made-up.alm"
        sem_file = pathlib.Path(folder) / "made-up.al3"
        yuma_file.write_text(yuma(entries))
        sem_file.write_text(sem(entries))
        total = 0
        for lat, lon, height, name in places:
            # Every 20 minutes for a day.
            checked, worst = compare(dump, entries, yuma_file, lat, lon, height,
                                     "2026-02-11T00:00:00Z", 72, 1200)
            print(f"{name}: {checked} satellites checked, worst angle {worst['angle']:.2e}°, "
                  f"worst DOP {worst['dop'] * 100:.2e} %")
            total += checked
        # The same almanac in SEM gives the same sky.
        args = ["--systems", "gps", "10", "20", "0", "2026-02-11T05:00:00Z", "3", "600"]
        from_yuma = subprocess.run([dump, "--almanac", str(yuma_file)] + args, check=True,
                                   capture_output=True, text=True, timeout=60).stdout
        from_sem = subprocess.run([dump, "--almanac", str(sem_file)] + args, check=True,
                                  capture_output=True, text=True, timeout=60).stdout
        for a, b in zip(from_yuma.splitlines(), from_sem.splitlines()):
            ya, sa = json.loads(a), json.loads(b)
            assert [s[:2] + [s[5]] for s in ya["satellites"]] == \
                   [s[:2] + [s[5]] for s in sa["satellites"]]
            for y, s in zip(ya["satellites"], sa["satellites"]):
                assert abs(y[2] - s[2]) < 1e-6 and abs(y[3] - s[3]) < 1e-6, (y, s)
    assert total > 1000, total
    print(f"OK: {total} satellites")
    return 0


if __name__ == "__main__":
    sys.exit(main())
