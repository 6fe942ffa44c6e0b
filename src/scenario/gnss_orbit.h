// Satellite orbits as almanacs describe them, and where a satellite is on
// its orbit at a moment, by the almanac algorithm of IS-GPS-200 (Keplerian
// elements, Earth rotation included).
#pragma once

#include "scenario/epoch_state.h"
#include "scenario/utc_time.h"

// The constants of IS-GPS-200, used for every system
// so that all orbits are computed alike.
inline constexpr double EarthRotationRadS = 7.2921151467e-5;
inline constexpr double EarthGravitationM3S2 = 3.986005e14;
inline constexpr double SecondsPerWeek = 604800;
// GPS time runs ahead of UTC by the leap seconds since 1980-01-06: 18 s
// since 2017-01-01, and no leap second is announced after it.
inline constexpr int GpsMinusUtcSeconds = 18;

// One satellite's almanac: the fields of a YUMA record, in SI units and
// radians (SEM's semicircles converted).
struct TAlmanacEntry {
  TGnssSystem System = TGnssSystem::Gps;
  int Number = 0;  // PRN or slot
  int Health = 0;  // 0: healthy
  double Eccentricity = 0;
  double ToaS = 0;  // time of applicability, seconds into Week
  int Week = 0;
  // True: Week counts from 1980-01-06. False: Week is modulo 1024, as the
  // almanac files write it, and is taken in the 1024-week period that puts
  // the time of applicability nearest the time computed.
  bool FullWeek = false;
  double InclinationRad = 0;
  double RateOfRightAscensionRadS = 0;
  double SqrtSemiMajorAxisSqrtM = 0;
  double RightAscensionAtWeekRad = 0;  // longitude of the node at the week's start
  double ArgumentOfPerigeeRad = 0;
  double MeanAnomalyRad = 0;  // at the time of applicability
  double Af0S = 0;            // clock bias and drift: kept, not used for positions
  double Af1SS = 0;
};

// Earth-centred, Earth-fixed (WGS-84), metres.
struct TEcef {
  double X = 0;
  double Y = 0;
  double Z = 0;
};

// Seconds of GPS time since 1980-01-06T00:00:00 GPS.
double GpsSecondsOf(TUtcTime Time);

// An almanac entry prepared for positions at many moments.
class TKeplerOrbit {
 public:
  explicit TKeplerOrbit(const TAlmanacEntry& Entry);
  TEcef PositionAt(double GpsSeconds) const;

 private:
  double SemiMajorAxisM;
  double MeanMotionRadS;
  double Eccentricity;
  double SqrtOneMinusE2;
  double CosInclination;
  double SinInclination;
  double NodeAtWeekRad;  // the right ascension at week less the Earth's turn to the toa
  double NodeRateRadS;   // the node's rate less the Earth's rotation
  double ArgumentOfPerigeeRad;
  double MeanAnomalyRad;
  double ReferenceS;  // the time of applicability in GPS seconds (its week as written)
  bool FullWeek;
};

inline TEcef AlmanacPositionEcef(const TAlmanacEntry& Entry, double GpsSeconds) {
  return TKeplerOrbit(Entry).PositionAt(GpsSeconds);
}
