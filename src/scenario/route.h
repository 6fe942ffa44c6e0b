// A route: a position moving at constant speed along great circles between
// waypoints, and what a receiver there knows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "scenario/epoch_state.h"
#include "scenario/utc_time.h"

// The radius of the sphere the route is drawn on (the mean radius of the
// Earth).
inline constexpr double RouteEarthRadiusM = 6'371'008.8;
inline constexpr double MetresPerSecondPerKnot = 1852.0 / 3600.0;

struct TWaypoint {
  double LatitudeDeg = 0;   // -90 to 90, north positive
  double LongitudeDeg = 0;  // -180 to 180, east positive
  double AltitudeM = 0;
};

struct TRoute {
  std::vector<TWaypoint> Waypoints;  // at least one
  double SpeedKnots = 0;
  std::optional<TUtcTime> StartTime;  // nothing: the connect's time
  bool Loop = true;                   // after the last waypoint, on to the first
  int Satellites = 12;
  double Hdop = 0.7;
  double GeoidSeparationM = -34.2;
};

struct TRoutePosition {
  double LatitudeDeg = 0;
  double LongitudeDeg = 0;
  double AltitudeM = 0;
  double SpeedKnots = 0;  // 0 at a standstill
  double CourseDeg = 0;   // 0 to below 360, true
};

// The legs of a route, measured once.
class TRoutePath {
 public:
  explicit TRoutePath(const TRoute& Route);
  // Where the position is SinceStart after the start.
  TRoutePosition PositionAt(std::chrono::milliseconds SinceStart) const;

 private:
  struct TLeg {
    std::size_t From = 0;
    std::size_t To = 0;
    double LengthM = 0;
    double StartM = 0;  // distance along the route where the leg starts
  };
  TRoutePosition OnLeg(const TLeg& Leg, double IntoLegM) const;

  TRoute Route;
  std::vector<TLeg> Legs;  // the legs of non-zero length, in order
  double LengthM = 0;      // one round (with Loop) or the whole way
};

// What the receiver knows at Time at Position on Route, with a fix and
// without a sky: the route's own satellite count and HDOP.
TEpochState RouteEpochState(const TRoute& Route, const TRoutePosition& Position, TUtcTime Time);

// One message of the default output: a GGA and an RMC sentence in the layout
// of the recorded fixes, with their checksums and CR LF.
std::string RouteMessage(const TRoute& Route, const TRoutePosition& Position, TUtcTime Time);

// The great-circle distance between two points on the sphere, in metres, and
// the initial true bearing from the first towards the second, in degrees.
double GreatCircleDistanceM(double FromLatDeg, double FromLonDeg, double ToLatDeg, double ToLonDeg);
double InitialBearingDeg(double FromLatDeg, double FromLonDeg, double ToLatDeg, double ToLonDeg);
