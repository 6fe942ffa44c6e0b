/*
 * Works out which satellites a receiver sees at a given place and time, which of them it uses,
 * their signal strengths and the DOPs. MakeSkyModel flattens the configured systems into one
 * satellite list, grouped by system in a fixed order and sorted by number within each system.
 * ComputeSky relies on that grouping: it picks each system's used satellites when the system
 * changes in the list. For each satellite, the orbit position becomes an east, north, up direction
 * and look angles; satellites above the elevation mask are reported, healthy ones compete by
 * elevation for the used places, and each SNR gets a random variation.
 */
#include "scenario/sky_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "scenario/nominal_constellations.h"

namespace {

constexpr double Degree = std::numbers::pi / 180;
constexpr double Wgs84SemiMajorAxisM = 6'378'137.0;
constexpr double Wgs84Flattening = 1 / 298.257223563;
// The first eccentricity squared of the WGS 84 ellipsoid, e² = f(2 − f).
constexpr double Wgs84E2 = Wgs84Flattening * (2 - Wgs84Flattening);

// A fixed system order, independent of the order in the config, which sets the order of the
// satellite list and so of the SNR draws.
constexpr TGnssSystem SystemOrder[] = {TGnssSystem::Gps, TGnssSystem::Glonass, TGnssSystem::Galileo,
                                       TGnssSystem::Beidou};

// The receiver's place and local frame, worked out once per epoch.
struct TObserver {
  TEcef Position;
  double SinLat, CosLat, SinLon, CosLon;
};

// The sines and cosines are taken once here and reused for every satellite of the epoch.
TObserver ObserverAt(double LatDeg, double LonDeg, double HeightM) {
  TObserver Observer;
  Observer.Position = EcefOfGeodetic(LatDeg, LonDeg, HeightM);
  Observer.SinLat = std::sin(LatDeg * Degree);
  Observer.CosLat = std::cos(LatDeg * Degree);
  Observer.SinLon = std::sin(LonDeg * Degree);
  Observer.CosLon = std::cos(LonDeg * Degree);
  return Observer;
}

// The unit vector towards Satellite in the observer's east, north, up frame.
TEnuDirection DirectionFrom(const TObserver& Observer, const TEcef& Satellite) {
  // The line of sight in Earth-centred coordinates is rotated into the local frame at the
  // observer's latitude and longitude. The rotation keeps lengths, so dividing by the range gives
  // a unit vector.
  const double Dx = Satellite.X - Observer.Position.X;
  const double Dy = Satellite.Y - Observer.Position.Y;
  const double Dz = Satellite.Z - Observer.Position.Z;
  const double East = -Observer.SinLon * Dx + Observer.CosLon * Dy;
  const double North = -Observer.SinLat * Observer.CosLon * Dx -
                       Observer.SinLat * Observer.SinLon * Dy + Observer.CosLat * Dz;
  const double Up = Observer.CosLat * Observer.CosLon * Dx +
                    Observer.CosLat * Observer.SinLon * Dy + Observer.SinLat * Dz;
  const double Range = std::sqrt(East * East + North * North + Up * Up);
  return {East / Range, North / Range, Up / Range};
}

TLookAngles AnglesOf(const TEnuDirection& Direction) {
  const double East = Direction.East;
  const double North = Direction.North;
  TLookAngles Angles;
  Angles.Direction = Direction;
  // Elevation is the up part set against the horizontal length, so a satellite straight overhead
  // gives 90.
  Angles.ElevationDeg = std::atan2(Direction.Up, std::sqrt(East * East + North * North)) / Degree;
  // Azimuth is measured from north towards east: a direction due east (East 1, North 0) gives 90.
  double Azimuth = std::atan2(East, North) / Degree;
  if (Azimuth < 0) Azimuth += 360;
  // A tiny negative angle rounds up to 360 itself.
  Angles.AzimuthDeg = Azimuth >= 360 ? 0 : Azimuth;
  return Angles;
}

}  // namespace

TSkyModel MakeSkyModel(const TSkyConfig& Config) {
  TSkyModel Model;
  Model.ElevationMaskDeg = Config.ElevationMaskDeg;
  Model.MaxUsed = Config.MaxUsed;
  for (TGnssSystem System : SystemOrder) {
    if (std::find(Config.Systems.begin(), Config.Systems.end(), System) == Config.Systems.end())
      continue;
    // A loaded GPS almanac replaces the nominal GPS orbits; the other systems always use their
    // nominal ones.
    std::vector<TAlmanacEntry> Entries = System == TGnssSystem::Gps && !Config.Almanac.empty()
                                             ? Config.Almanac
                                             : NominalConstellation(System);
    // Sorting by number makes the list order, and with it ComputeSky's tie-break, independent of
    // the order of the source.
    std::sort(Entries.begin(), Entries.end(),
              [](const TAlmanacEntry& A, const TAlmanacEntry& B) { return A.Number < B.Number; });
    for (const TAlmanacEntry& Entry : Entries)
      Model.Satellites.push_back({System, Entry.Number, Entry.Health == 0, TKeplerOrbit(Entry)});
  }
  return Model;
}

TEcef EcefOfGeodetic(double LatDeg, double LonDeg, double HeightM) {
  const double SinLat = std::sin(LatDeg * Degree);
  const double CosLat = std::cos(LatDeg * Degree);
  // The prime vertical radius of curvature; at the equator it equals the semi-major axis, 6 378
  // 137 m.
  const double PrimeVertical = Wgs84SemiMajorAxisM / std::sqrt(1 - Wgs84E2 * SinLat * SinLat);
  return {(PrimeVertical + HeightM) * CosLat * std::cos(LonDeg * Degree),
          (PrimeVertical + HeightM) * CosLat * std::sin(LonDeg * Degree),
          (PrimeVertical * (1 - Wgs84E2) + HeightM) * SinLat};
}

TLookAngles LookAngles(double LatDeg, double LonDeg, double HeightM, const TEcef& Satellite) {
  return AnglesOf(DirectionFrom(ObserverAt(LatDeg, LonDeg, HeightM), Satellite));
}

double NominalSnrDbHz(double ElevationDeg) {
  // Rises with elevation: 32 dB-Hz at the horizon, 41 at 30°, 50 overhead. Elevations outside 0 to
  // 90 are clamped first.
  return 32 + 18 * std::sin(std::clamp(ElevationDeg, 0.0, 90.0) * Degree);
}

TSkyView ComputeSky(const TSkyModel& Model, TUtcTime Time, double LatDeg, double LonDeg,
                    double HeightM, TMTRandomity& Random) {
  // All orbits are evaluated at the same GPS time.
  const double GpsSeconds = GpsSecondsOf(Time);
  const TObserver Observer = ObserverAt(LatDeg, LonDeg, HeightM);
  // Comparing the unit vector's up part with the sine of the mask is the same as comparing
  // elevations, and saves an atan2 per satellite.
  const double SinMask = std::sin(Model.ElevationMaskDeg * Degree);
  TSkyView Sky;
  Sky.InView.reserve(Model.Satellites.size() / 2);
  struct TCandidate {
    std::size_t InView;
    double ElevationDeg;
    TEnuDirection Direction;
  };
  std::vector<TCandidate> Healthy;
  std::vector<TEnuDirection> Used;
  Healthy.reserve(Model.Satellites.size());
  Used.reserve(Model.Satellites.size());
  // Satellites come system by system; each system's used ones are picked
  // when its last satellite has been seen.
  const auto PickUsed = [&] {
    // MaxUsed applies per system, and a negative MaxUsed counts as 0.
    const std::size_t Count =
        std::min<std::size_t>(Healthy.size(), static_cast<std::size_t>(std::max(Model.MaxUsed, 0)));
    // Equal elevations go by number, so that the choice never depends on
    // the sort.
    std::partial_sort(Healthy.begin(), Healthy.begin() + static_cast<std::ptrdiff_t>(Count),
                      Healthy.end(), [](const TCandidate& A, const TCandidate& B) {
                        return A.ElevationDeg > B.ElevationDeg ||
                               (A.ElevationDeg == B.ElevationDeg && A.InView < B.InView);
                      });
    for (std::size_t Index = 0; Index < Count; ++Index) {
      // The index into InView, taken when the satellite was added, marks the right entry after the
      // candidates have been sorted.
      Sky.InView[Healthy[Index].InView].Used = true;
      Used.push_back(Healthy[Index].Direction);
    }
    // Cleared so that the next system starts its own competition.
    Healthy.clear();
  };
  for (std::size_t Index = 0; Index < Model.Satellites.size(); ++Index) {
    const TSkyModel::TSatellite& Satellite = Model.Satellites[Index];
    // A change of system in the list triggers the pick for the previous system, which relies on
    // the grouping made by MakeSkyModel.
    if (Index > 0 && Satellite.System != Model.Satellites[Index - 1].System) PickUsed();
    const TEnuDirection Direction = DirectionFrom(Observer, Satellite.Orbit.PositionAt(GpsSeconds));
    // Most satellites are below the mask: they are passed over before the
    // angles are worked out (the margin leaves the last word to the angles).
    if (Direction.Up < SinMask - 1e-9) continue;
    const TLookAngles Angles = AnglesOf(Direction);
    // The negated comparison also drops a NaN elevation, and an elevation exactly at the mask is
    // dropped too.
    if (!(Angles.ElevationDeg > Model.ElevationMaskDeg)) continue;
    if (Satellite.Healthy)
      Healthy.push_back({Sky.InView.size(), Angles.ElevationDeg, Angles.Direction});
    Sky.InView.push_back(
        {Satellite.System, Satellite.Number, Angles.ElevationDeg, Angles.AzimuthDeg, 0, false});
  }
  // Picks for the last system, which has no following boundary.
  PickUsed();
  for (TSatelliteInView& Satellite : Sky.InView) {
    // One draw per satellite in view, in list order: a draw of 0 gives −3 dB-Hz and a draw of 15
    // gives +3. The sum is then rounded and clamped to 0 to 99.
    const double Variation = (Random.MTNibble() - 7.5) * 0.4;
    Satellite.SnrDbHz = static_cast<int>(
        std::clamp(std::lround(NominalSnrDbHz(Satellite.ElevationDeg) + Variation), 0L, 99L));
  }
  // The DOPs use only the used directions, all systems together.
  Sky.Dops = DopsOf(Used);
  return Sky;
}
