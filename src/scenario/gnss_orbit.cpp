/*
 * Computes Earth-fixed satellite positions from almanac Keplerian elements. The constructor folds
 * each entry into constants: axis, mean motion, the inclination's sine and cosine, and the node at
 * the time of applicability. PositionAt then only advances the mean anomaly and the node by the
 * time since applicability. It solves Kepler's equation when the orbit is eccentric, and rotates
 * the point in the orbital plane into ECEF.
 */
#include "scenario/gnss_orbit.h"

#include <cmath>

namespace {

using namespace std::chrono;

// One 1024-week period in seconds, the span a modulo-1024 week repeats over.
constexpr double RolloverS = 1024 * SecondsPerWeek;

}  // namespace

double GpsSecondsOf(TUtcTime Time) {
  constexpr sys_days GpsEpoch = sys_days(year(1980) / January / 6);
  // Seconds since the GPS epoch in UTC, plus the fixed leap-second offset to reach GPS time.
  return duration<double>(Time - GpsEpoch).count() + GpsMinusUtcSeconds;
}

TKeplerOrbit::TKeplerOrbit(const TAlmanacEntry& Entry)
    : SemiMajorAxisM(Entry.SqrtSemiMajorAxisSqrtM * Entry.SqrtSemiMajorAxisSqrtM),
      MeanMotionRadS(
          std::sqrt(EarthGravitationM3S2 / (SemiMajorAxisM * SemiMajorAxisM * SemiMajorAxisM))),
      Eccentricity(Entry.Eccentricity),
      SqrtOneMinusE2(std::sqrt(1 - Entry.Eccentricity * Entry.Eccentricity)),
      CosInclination(std::cos(Entry.InclinationRad)),
      SinInclination(std::sin(Entry.InclinationRad)),
      NodeAtWeekRad(Entry.RightAscensionAtWeekRad - EarthRotationRadS * Entry.ToaS),
      NodeRateRadS(Entry.RateOfRightAscensionRadS - EarthRotationRadS),
      ArgumentOfPerigeeRad(Entry.ArgumentOfPerigeeRad),
      MeanAnomalyRad(Entry.MeanAnomalyRad),
      ReferenceS(Entry.Week * SecondsPerWeek + Entry.ToaS),
      FullWeek(Entry.FullWeek) {}

TEcef TKeplerOrbit::PositionAt(double GpsSeconds) const {
  double SinceToa = GpsSeconds - ReferenceS;
  // Moves the reference by whole periods to the one nearest the time. Week 100 written for a
  // moment in week 1124 gives SinceToa of about 1024 weeks; subtracting round(1) periods leaves
  // only the offset within the week.
  if (!FullWeek) SinceToa -= std::round(SinceToa / RolloverS) * RolloverS;
  const double MeanAnomaly = MeanAnomalyRad + MeanMotionRadS * SinceToa;
  double ArgumentOfLatitude = MeanAnomaly + ArgumentOfPerigeeRad;
  double Radius = SemiMajorAxisM;
  // A circular orbit (the nominal constellations) needs no Kepler's equation.
  if (Eccentricity != 0) {
    // Newton's method; almanac eccentricities are small, so a few steps
    // reach the last bit.
    double Eccentric = MeanAnomaly;
    double SinE = std::sin(Eccentric);
    double CosE = std::cos(Eccentric);
    // At most 20 steps, so a poorly converging eccentricity still ends.
    for (int Step = 0; Step < 20; ++Step) {
      const double Change =
          (Eccentric - Eccentricity * SinE - MeanAnomaly) / (1 - Eccentricity * CosE);
      Eccentric -= Change;
      // A zero step leaves Eccentric unchanged, so the sine and cosine already held stay valid.
      if (Change == 0) break;
      SinE = std::sin(Eccentric);
      CosE = std::cos(Eccentric);
      if (std::abs(Change) < 1e-13) break;
    }
    // True anomaly from the eccentric one; atan2 keeps the right quadrant over the whole orbit.
    const double TrueAnomaly = std::atan2(SqrtOneMinusE2 * SinE, CosE - Eccentricity);
    ArgumentOfLatitude = TrueAnomaly + ArgumentOfPerigeeRad;
    Radius = SemiMajorAxisM * (1 - Eccentricity * CosE);
  }
  const double InPlaneX = Radius * std::cos(ArgumentOfLatitude);
  const double InPlaneY = Radius * std::sin(ArgumentOfLatitude);
  // NodeRateRadS already takes off the Earth's rotation, so the node, and the result, are
  // Earth-fixed.
  const double Node = NodeAtWeekRad + NodeRateRadS * SinceToa;
  const double CosNode = std::cos(Node);
  const double SinNode = std::sin(Node);
  // Rotates the in-plane point by the inclination, then by the node, into X, Y and Z.
  return {InPlaneX * CosNode - InPlaneY * CosInclination * SinNode,
          InPlaneX * SinNode + InPlaneY * CosInclination * CosNode, InPlaneY * SinInclination};
}
