// The sky a receiver sees at one epoch: the satellites above its elevation
// mask, the ones it uses, their signal strengths and the DOPs of their
// geometry.
#pragma once

#include <vector>

#include "random/mt_randomity.h"
#include "scenario/dop.h"
#include "scenario/epoch_state.h"
#include "scenario/gnss_orbit.h"
#include "scenario/sky_config.h"

// The orbits of a [sky], prepared once.
struct TSkyModel {
  struct TSatellite {
    TGnssSystem System;
    int Number;
    bool Healthy;
    TKeplerOrbit Orbit;
  };
  std::vector<TSatellite> Satellites;  // by system (GPS first), then number
  double ElevationMaskDeg = 5;
  int MaxUsed = 12;
};

// Each system of Config on its nominal orbits, GPS on Config's almanac when
// it has one.
TSkyModel MakeSkyModel(const TSkyConfig& Config);

// WGS-84.
TEcef EcefOfGeodetic(double LatDeg, double LonDeg, double HeightM);

struct TLookAngles {
  double ElevationDeg = 0;  // -90 to 90
  double AzimuthDeg = 0;    // 0 to below 360, true
  TEnuDirection Direction;
};
// Seen from a point on the WGS-84 ellipsoid (geodetic latitude and
// longitude, height above the ellipsoid). The signal's travel time is left
// out: the satellite's position at the epoch is the one looked at.
TLookAngles LookAngles(double LatDeg, double LonDeg, double HeightM, const TEcef& Satellite);

// C/N0 in dB-Hz from elevation, before the draw's variation: 32 dB-Hz at
// the horizon rising to 50 at the zenith as the sine of the elevation.
double NominalSnrDbHz(double ElevationDeg);

// The sky at Time from a receiver at LatDeg, LonDeg and HeightM above the
// ellipsoid (a route's altitude plus its geoid separation): every satellite above the mask (elevation strictly above it)
// in view; of each system's healthy ones the highest, at most MaxUsed,
// used; each satellite in view draws one 4-bit value from Random, in the
// order of the list, for its signal strength (NominalSnrDbHz plus
// (draw - 7.5) × 0.4 dB, rounded); DOPs from all used together.
TSkyView ComputeSky(const TSkyModel& Model, TUtcTime Time, double LatDeg, double LonDeg,
                    double HeightM, TMTRandomity& Random);
