/*
 * Carries out control-channel orders. A move order becomes a TPositionOverride: a starting point
 * and route time, from which At travels a great circle at the origin's speed and course. Reply
 * orders are kept per query in a map, and Reply and Delay look each query up there, falling back
 * to the scenario's own values.
 */
#include "scenario/player_orders.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Radians = std::numbers::pi / 180.0;

// The point Distance metres from Lat, Lon on the great circle that sets off
// at Course, and the course there.
TRoutePosition Travelled(const TRoutePosition& From, double DistanceM) {
  // The distance becomes an angle at the Earth's centre. For example, 6371 m on a 6371 km radius
  // is 0.001 rad.
  const double Delta = DistanceM / RouteEarthRadiusM;
  const double Lat1 = From.LatitudeDeg * Radians;
  const double Lon1 = From.LongitudeDeg * Radians;
  const double Course = From.CourseDeg * Radians;
  // The clamp keeps rounding from pushing asin's argument past ±1 near the poles.
  const double Lat2 = std::asin(std::clamp(
      std::sin(Lat1) * std::cos(Delta) + std::cos(Lat1) * std::sin(Delta) * std::cos(Course), -1.0,
      1.0));
  const double Lon2 = Lon1 + std::atan2(std::sin(Course) * std::sin(Delta) * std::cos(Lat1),
                                        std::cos(Delta) - std::sin(Lat1) * std::sin(Lat2));
  TRoutePosition To = From;
  To.LatitudeDeg = Lat2 / Radians;
  // The longitude is brought into (−180, 180]; for example, 190° becomes −170°, and −180° is
  // turned into 180°.
  To.LongitudeDeg = std::remainder(Lon2 / Radians, 360.0);
  if (To.LongitudeDeg == -180.0) To.LongitudeDeg = 180.0;
  // The course on arrival: the reverse of the bearing back, turned round.
  if (DistanceM > 0 && std::abs(To.LatitudeDeg) < 90.0) {
    const double Back =
        InitialBearingDeg(To.LatitudeDeg, To.LongitudeDeg, From.LatitudeDeg, From.LongitudeDeg);
    To.CourseDeg = std::fmod(Back + 180.0, 360.0);
  }
  return To;
}

}  // namespace

TPositionOverride TPositionOverride::Apply(const TMoveOrder& Order, const TRoutePosition& Here,
                                           std::chrono::milliseconds From) {
  TRoutePosition Origin = Here;
  if (Order.LatitudeDeg) Origin.LatitudeDeg = *Order.LatitudeDeg;
  if (Order.LongitudeDeg) Origin.LongitudeDeg = *Order.LongitudeDeg;
  if (Order.AltitudeM) Origin.AltitudeM = *Order.AltitudeM;
  // A speed or a course given alone takes the other one from Here.
  if (Order.SpeedKnots || Order.CourseDeg) {
    Origin.SpeedKnots = Order.SpeedKnots.value_or(Here.SpeedKnots);
    Origin.CourseDeg = Order.CourseDeg.value_or(Here.CourseDeg);
  } else if (Order.LatitudeDeg || Order.LongitudeDeg) {
    // A jump alone stands still where it lands.
    Origin.SpeedKnots = 0;
  }
  return TPositionOverride(Origin, From);
}

TRoutePosition TPositionOverride::At(std::chrono::milliseconds SinceStart) const {
  // Before From, or at no speed, the receiver stays at the origin.
  if (FOrigin.SpeedKnots <= 0 || SinceStart <= FFrom) return FOrigin;
  const double Seconds = std::chrono::duration<double>(SinceStart - FFrom).count();
  return Travelled(FOrigin, FOrigin.SpeedKnots * MetresPerSecondPerKnot * Seconds);
}

// Restore drops the query's change first. Any Reply or Delay in the same order is then applied to
// a fresh change, so the field that was not given goes back to the scenario's value.
void TReplyOrders::Apply(const TReplyOrder& Order) {
  if (Order.Restore) {
    const auto Found = FChanges.find(Order.Query);
    if (Found != FChanges.end()) FChanges.erase(Found);
    if (!Order.Reply && !Order.Delay) return;
  }
  // operator[] creates the entry even when the order has neither field, and such an entry leaves
  // both values as the scenario's.
  TChange& Change = FChanges[Order.Query];
  if (Order.Reply) Change.Reply = Order.Reply;
  if (Order.Delay) Change.Delay = Order.Delay;
}

const std::string* TReplyOrders::Reply(std::string_view Query, const std::string* Own) const {
  const auto Found = FChanges.find(Query);
  // The returned pointer points into FChanges. It is valid only until a later Apply for that query
  // changes or erases its entry.
  if (Found == FChanges.end() || !Found->second.Reply) return Own;
  return &*Found->second.Reply;
}

std::chrono::milliseconds TReplyOrders::Delay(std::string_view Query,
                                              std::chrono::milliseconds Own) const {
  const auto Found = FChanges.find(Query);
  if (Found == FChanges.end() || !Found->second.Delay) return Own;
  return *Found->second.Delay;
}
