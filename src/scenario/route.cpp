/*
 * Computes positions on a sphere of radius RouteEarthRadiusM by turning latitude and longitude
 * into 3D unit vectors. Distances come from the angle between two such vectors, and points along a
 * leg come from rotating the start vector towards the end vector in their common plane. TRoutePath
 * measures its legs once at construction, skipping zero-length ones and adding the closing leg
 * when Loop is set, and records where each leg starts along the route. PositionAt turns elapsed
 * time into distance travelled and scans those starts to find the leg and the offset into it.
 * RouteEpochState and RouteMessage then wrap a position into an epoch state and a message in the
 * default output format.
 */
#include "scenario/route.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "scenario/nmea_output.h"

namespace {

constexpr double DegreesPerRadian = 180.0 / std::numbers::pi;

struct TVector {
  double X, Y, Z;
};

TVector operator*(double Factor, TVector V) {
  return {Factor * V.X, Factor * V.Y, Factor * V.Z};
}
TVector operator+(TVector A, TVector B) {
  return {A.X + B.X, A.Y + B.Y, A.Z + B.Z};
}
double Dot(TVector A, TVector B) {
  return A.X * B.X + A.Y * B.Y + A.Z * B.Z;
}
double Norm(TVector V) {
  return std::sqrt(Dot(V, V));
}

TVector UnitVector(double LatDeg, double LonDeg) {
  const double Lat = LatDeg / DegreesPerRadian;
  const double Lon = LonDeg / DegreesPerRadian;
  // X points at latitude 0, longitude 0, Y at latitude 0, longitude 90 east, and Z at the north
  // pole; for example (0, 90) gives (0, 1, 0).
  return {std::cos(Lat) * std::cos(Lon), std::cos(Lat) * std::sin(Lon), std::sin(Lat)};
}

// The angle between two unit vectors, accurate for small and large angles.
double AngleBetween(TVector A, TVector B) {
  const TVector Cross{A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
  // atan2 of the cross product's length against the dot product keeps precision near 0 and near
  // pi, where acos of the dot product alone loses it.
  return std::atan2(Norm(Cross), Dot(A, B));
}

// The true bearing of direction Tangent at point P, 0 to below 360.
double BearingOfTangent(TVector P, TVector Tangent) {
  const double Lon = std::atan2(P.Y, P.X);
  const double Lat = std::atan2(P.Z, std::hypot(P.X, P.Y));
  // East and North are the local unit directions at P, so the bearing is atan2(east part, north
  // part): a tangent equal to East gives atan2(1, 0) = 90 degrees.
  const TVector East{-std::sin(Lon), std::cos(Lon), 0};
  const TVector North{-std::sin(Lat) * std::cos(Lon), -std::sin(Lat) * std::sin(Lon),
                      std::cos(Lat)};
  double Bearing = std::atan2(Dot(Tangent, East), Dot(Tangent, North)) * DegreesPerRadian;
  if (Bearing < 0) Bearing += 360;
  // A tiny negative bearing such as -1e-15 plus 360 rounds to exactly 360.0, so this second step
  // keeps the result below 360.
  if (Bearing >= 360) Bearing -= 360;
  return Bearing;
}

// Point and direction of travel at angle Theta along the great circle from A
// towards B, which lie Delta (0 < Delta < pi) apart.
struct TCirclePoint {
  TVector Point;
  TVector Tangent;
};
TCirclePoint AlongGreatCircle(TVector A, TVector B, double Delta, double Theta) {
  // U: the unit vector at right angles to A in the plane of A and B.
  const TVector U = (1.0 / std::sin(Delta)) * (B + (-std::cos(Delta)) * A);
  // Theta = 0 gives A itself, and Theta = Delta gives B; the tangent is the derivative of the
  // point with respect to Theta, a unit vector.
  return {std::cos(Theta) * A + std::sin(Theta) * U, (-std::sin(Theta)) * A + std::cos(Theta) * U};
}

}  // namespace

double GreatCircleDistanceM(double FromLatDeg, double FromLonDeg, double ToLatDeg,
                            double ToLonDeg) {
  return RouteEarthRadiusM *
         AngleBetween(UnitVector(FromLatDeg, FromLonDeg), UnitVector(ToLatDeg, ToLonDeg));
}

double InitialBearingDeg(double FromLatDeg, double FromLonDeg, double ToLatDeg, double ToLonDeg) {
  const TVector A = UnitVector(FromLatDeg, FromLonDeg);
  const TVector B = UnitVector(ToLatDeg, ToLonDeg);
  const double Delta = AngleBetween(A, B);
  // Coincident points have no direction of travel, so the bearing is reported as 0.
  if (Delta == 0) return 0;
  return BearingOfTangent(A, AlongGreatCircle(A, B, Delta, 0).Tangent);
}

TRoutePath::TRoutePath(const TRoute& Route) : Route(Route) {
  const std::size_t Count = Route.Waypoints.size();
  // Loop with 3 waypoints gives legs 0→1, 1→2 and 2→0; without Loop it gives 0→1 and 1→2; with 0
  // waypoints it gives 0 instead of underflowing; with a single waypoint it gives 0 legs even when
  // Loop is set.
  const std::size_t LegCount = Route.Loop && Count > 1 ? Count : Count - (Count > 0 ? 1 : 0);
  for (std::size_t From = 0; From < LegCount; ++From) {
    const std::size_t To = (From + 1) % Count;
    const TWaypoint& A = Route.Waypoints[From];
    const TWaypoint& B = Route.Waypoints[To];
    const double Length =
        GreatCircleDistanceM(A.LatitudeDeg, A.LongitudeDeg, B.LatitudeDeg, B.LongitudeDeg);
    // Zero-length legs are dropped so that OnLeg never divides by a zero length and
    // AlongGreatCircle never divides by sin(0).
    if (Length == 0) continue;
    // StartM is the running total before this leg is added, so the first kept leg starts at 0.
    Legs.push_back({From, To, Length, LengthM});
    LengthM += Length;
  }
}

TRoutePosition TRoutePath::OnLeg(const TLeg& Leg, double IntoLegM) const {
  const TWaypoint& From = Route.Waypoints[Leg.From];
  const TWaypoint& To = Route.Waypoints[Leg.To];
  const TVector A = UnitVector(From.LatitudeDeg, From.LongitudeDeg);
  const TVector B = UnitVector(To.LatitudeDeg, To.LongitudeDeg);
  // Share is the fraction of the leg covered, used only for the linear altitude interpolation.
  const double Share = IntoLegM / Leg.LengthM;
  const TCirclePoint At =
      AlongGreatCircle(A, B, Leg.LengthM / RouteEarthRadiusM, IntoLegM / RouteEarthRadiusM);
  TRoutePosition Position;
  Position.LatitudeDeg =
      std::atan2(At.Point.Z, std::hypot(At.Point.X, At.Point.Y)) * DegreesPerRadian;
  Position.LongitudeDeg = std::atan2(At.Point.Y, At.Point.X) * DegreesPerRadian;
  Position.AltitudeM = From.AltitudeM + Share * (To.AltitudeM - From.AltitudeM);
  Position.SpeedKnots = Route.SpeedKnots;
  Position.CourseDeg = BearingOfTangent(At.Point, At.Tangent);
  return Position;
}

TRoutePosition TRoutePath::PositionAt(std::chrono::milliseconds SinceStart) const {
  // No legs means a single waypoint or all waypoints coinciding; front() relies on there being at
  // least one waypoint, and speed and course stay 0.
  if (Legs.empty()) {
    TRoutePosition Still;
    const TWaypoint& Only = Route.Waypoints.front();
    Still.LatitudeDeg = Only.LatitudeDeg;
    Still.LongitudeDeg = Only.LongitudeDeg;
    Still.AltitudeM = Only.AltitudeM;
    return Still;
  }
  const double Seconds = std::chrono::duration<double>(SinceStart).count();
  double Distance = Route.SpeedKnots * MetresPerSecondPerKnot * Seconds;
  // fmod wraps the distance into one round: with LengthM 1000 and 2500 m travelled, the position
  // is 500 m into the route.
  if (Route.Loop) Distance = std::fmod(Distance, LengthM);
  // With Loop, fmod keeps the distance below LengthM, so this branch is the end of a non-looping
  // route.
  if (Distance >= LengthM) {
    // Arrived and stopped: at the last waypoint, facing as the last leg ends.
    TRoutePosition Arrived = OnLeg(Legs.back(), Legs.back().LengthM);
    const TWaypoint& Last = Route.Waypoints[Legs.back().To];
    Arrived.LatitudeDeg = Last.LatitudeDeg;
    Arrived.LongitudeDeg = Last.LongitudeDeg;
    Arrived.AltitudeM = Last.AltitudeM;
    Arrived.SpeedKnots = 0;
    return Arrived;
  }
  std::size_t Index = 0;
  while (Index + 1 < Legs.size() && Legs[Index + 1].StartM <= Distance) ++Index;
  TRoutePosition Position = OnLeg(Legs[Index], Distance - Legs[Index].StartM);
  // At speed 0 the distance is 0, so the first leg is used; its course is kept while the position
  // is snapped to the first waypoint's exact figures.
  if (Route.SpeedKnots == 0) {
    // Standing at the first waypoint: the position is exact, facing the way on.
    const TWaypoint& First = Route.Waypoints.front();
    Position.LatitudeDeg = First.LatitudeDeg;
    Position.LongitudeDeg = First.LongitudeDeg;
    Position.AltitudeM = First.AltitudeM;
  }
  return Position;
}

TEpochState RouteEpochState(const TRoute& Route, const TRoutePosition& Position, TUtcTime Time) {
  TEpochState State;
  State.Time = Time;
  State.LatitudeDeg = Position.LatitudeDeg;
  State.LongitudeDeg = Position.LongitudeDeg;
  State.AltitudeM = Position.AltitudeM;
  State.GeoidSeparationM = Route.GeoidSeparationM;
  State.SpeedKnots = Position.SpeedKnots;
  State.CourseDeg = Position.CourseDeg;
  State.SatellitesUsed = Route.Satellites;
  State.Hdop = Route.Hdop;
  return State;
}

std::string RouteMessage(const TRoute& Route, const TRoutePosition& Position, TUtcTime Time) {
  // Uses a default-constructed TOutputFormat and writes the time with milliseconds.
  return EpochMessage(RouteEpochState(Route, Position, Time), TOutputFormat{}, 0,
                      TTimeLayout::Milliseconds);
}
