/*
 * Builds the almanac entries of a system's nominal constellation of 24 circular orbits. For GPS,
 * the right ascension and argument of latitude of each slot come from a fixed table, and each
 * right ascension becomes an Earth-fixed node longitude by subtracting the hour angle at the GPS
 * epoch. The other systems are laid out by formula: three planes of eight, using the inclination,
 * radius and first number from WalkerOf. Every entry goes through CircularOrbit at the epoch given
 * by NominalReferenceEpoch.
 */
#include "scenario/nominal_constellations.h"

#include <array>
#include <cmath>
#include <numbers>

namespace {

using namespace std::chrono;

constexpr double Degree = std::numbers::pi / 180;

struct TGpsSlot {
  double RightAscensionDeg;      // at the epoch, in space
  double ArgumentOfLatitudeDeg;  // at the epoch
};

// Slots A1 to F4 (PRN 1 to 24).
constexpr std::array<TGpsSlot, 24> GpsSlots{{
    {272.847, 268.126}, {272.847, 161.786}, {272.847, 11.676},  {272.847, 41.806},
    {332.847, 80.956},  {332.847, 173.336}, {332.847, 309.976}, {332.847, 204.376},
    {32.847, 111.876},  {32.847, 11.796},   {32.847, 339.666},  {32.847, 241.556},
    {92.847, 135.226},  {92.847, 265.446},  {92.847, 35.156},   {92.847, 167.356},
    {152.847, 197.046}, {152.847, 302.596}, {152.847, 66.066},  {152.847, 333.686},
    {212.847, 238.886}, {212.847, 345.226}, {212.847, 105.206}, {212.847, 135.346},
}};
// 18 h 36 min 14.4 s
constexpr double GpsEpochHourAngleDeg = (18 + 36 / 60.0 + 14.4 / 3600) * 15;

struct TWalker {
  double InclinationDeg;
  double SemiMajorAxisM;
  int FirstNumber;
};

// Only the non-GPS path of NominalConstellation calls this. The GPS case falls through to the
// shared return below.
TWalker WalkerOf(TGnssSystem System) {
  switch (System) {
    case TGnssSystem::Glonass:
      return {64.8, 25'510'000, 1};
    case TGnssSystem::Galileo:
      return {56, 29'600'000, 1};
    case TGnssSystem::Beidou:
      return {55, 27'906'000, 19};
    case TGnssSystem::Gps:
      break;
  }
  return {55, 26'559'700, 1};
}

}  // namespace

// GPS uses the epoch of its slot table. Every other system uses one common epoch, and its Walker
// layout is defined there.
TUtcTime NominalReferenceEpoch(TGnssSystem System) {
  if (System == TGnssSystem::Gps) return TUtcTime(sys_days(year(1993) / July / 1));
  return TUtcTime(sys_days(year(2026) / January / 1));
}

TAlmanacEntry CircularOrbit(TGnssSystem System, int Number, TUtcTime Epoch, double SemiMajorAxisM,
                            double InclinationDeg, double NodeLongitudeDeg,
                            double ArgumentOfLatitudeDeg) {
  // The epoch is split into a week count and the seconds within that week, so ToaS always lies in
  // [0, SecondsPerWeek).
  const double Seconds = GpsSecondsOf(Epoch);
  const double Week = std::floor(Seconds / SecondsPerWeek);
  TAlmanacEntry Entry;
  Entry.System = System;
  Entry.Number = Number;
  Entry.Week = static_cast<int>(Week);
  Entry.FullWeek = true;
  Entry.ToaS = Seconds - Week * SecondsPerWeek;
  Entry.InclinationRad = InclinationDeg * Degree;
  Entry.SqrtSemiMajorAxisSqrtM = std::sqrt(SemiMajorAxisM);
  // The algorithm turns the node back by the Earth's rotation to the time of
  // applicability; the node's longitude at the epoch is what is given.
  Entry.RightAscensionAtWeekRad = NodeLongitudeDeg * Degree + EarthRotationRadS * Entry.ToaS;
  Entry.MeanAnomalyRad = ArgumentOfLatitudeDeg * Degree;  // circular: perigee at the node
  return Entry;
}

std::vector<TAlmanacEntry> NominalConstellation(TGnssSystem System) {
  const TUtcTime Epoch = NominalReferenceEpoch(System);
  std::vector<TAlmanacEntry> Entries;
  if (System == TGnssSystem::Gps) {
    for (std::size_t Slot = 0; Slot < GpsSlots.size(); ++Slot) {
      // Slot indices 0 to 23 become numbers 1 to 24. The hour angle is (18 + 0.6 + 0.004) × 15 =
      // 279.06°, so slot A1's node sits at 272.847 − 279.06 = −6.213°.
      Entries.push_back(CircularOrbit(System, static_cast<int>(Slot) + 1, Epoch, 26'559'700, 55,
                                      GpsSlots[Slot].RightAscensionDeg - GpsEpochHourAngleDeg,
                                      GpsSlots[Slot].ArgumentOfLatitudeDeg));
    }
    return Entries;
  }
  const TWalker Walker = WalkerOf(System);
  for (int Plane = 0; Plane < 3; ++Plane) {
    for (int InPlane = 0; InPlane < 8; ++InPlane) {
      // Numbers run on plane by plane. For example, BeiDou plane 2, satellite 3 gets 19 + 16 + 3 =
      // 38, with its node at 240° and argument of latitude 3 × 45 + 2 × 15 = 165°.
      Entries.push_back(CircularOrbit(System, Walker.FirstNumber + Plane * 8 + InPlane, Epoch,
                                      Walker.SemiMajorAxisM, Walker.InclinationDeg, Plane * 120.0,
                                      InPlane * 45.0 + Plane * 15.0));
    }
  }
  return Entries;
}
