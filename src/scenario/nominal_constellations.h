// Each system's published nominal constellation, as almanac entries of
// circular orbits, so that a sky needs no almanac file.
//
// GPS: the 24-slot nominal constellation of the GPS SPS Performance Standard
// (October 2001, table 3-1): a = 26 559.7 km, 55°, six planes A to F, the
// table's right ascensions and arguments of latitude at its epoch
// 1993-07-01T00:00:00Z, turned into longitudes with the table's Greenwich
// hour angle there (18 h 36 min 14.4 s). PRNs: A1 to A4 are 1 to 4, B1 to B4 are 5 to 8, on
// to F4, 24.
//
// GLONASS, Galileo and BeiDou (MEO): Walker constellations 24/3/1 (eight
// satellites in each of three planes 120° apart, 45° apart in their plane,
// each plane 15° on from the one before), at their reference epoch
// 2026-01-01T00:00:00Z with the first plane's ascending node on the
// Greenwich meridian and its first satellite there. GLONASS: 64.8°,
// 25 510 km, slots 1 to 8 in plane 1, 9 to 16 in plane 2, 17 to 24 in
// plane 3. Galileo: 56°, 29 600 km, numbers 1 to 24. BeiDou: 55°,
// 27 906 km, numbers 19 to 42 (where the system's MEO satellites start).
//
// None is perturbed: the nodes stay fixed in space, so the constellation
// keeps its shape at any time and the Earth turns beneath it.
#pragma once

#include <vector>

#include "scenario/epoch_state.h"
#include "scenario/gnss_orbit.h"
#include "scenario/utc_time.h"

TUtcTime NominalReferenceEpoch(TGnssSystem System);

// 24 healthy entries, ordered by number.
std::vector<TAlmanacEntry> NominalConstellation(TGnssSystem System);

// An entry for a circular orbit given by where it is at Epoch: the
// longitude of its ascending node (Earth-fixed) and its argument of
// latitude, in degrees.
TAlmanacEntry CircularOrbit(TGnssSystem System, int Number, TUtcTime Epoch, double SemiMajorAxisM,
                            double InclinationDeg, double NodeLongitudeDeg,
                            double ArgumentOfLatitudeDeg);
