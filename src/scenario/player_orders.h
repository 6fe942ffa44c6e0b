// Orders given to a playing scenario while the receiver runs (the control
// channel): a position of its own for a route, and replies changed one query
// at a time. Kept apart from the player, which only asks them.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "scenario/route.h"

// A jump (latitude and longitude, altitude optional), a drive off the route
// (speed, course or both; the other as it was), or both: from the jump's
// point on. A jump alone stands still where it lands.
struct TMoveOrder {
  std::optional<double> LatitudeDeg;
  std::optional<double> LongitudeDeg;
  std::optional<double> AltitudeM;
  std::optional<double> SpeedKnots;
  std::optional<double> CourseDeg;
};

// Where a moved receiver is: at Origin at the route time From, and from there
// on a great circle at its speed and course (standing still at speed 0).
class TPositionOverride {
 public:
  TPositionOverride(TRoutePosition Origin, std::chrono::milliseconds From)
      : FOrigin(Origin), FFrom(From) {}
  // Here is where the receiver is at From before the order; the override
  // that follows from it.
  static TPositionOverride Apply(const TMoveOrder& Order, const TRoutePosition& Here,
                                 std::chrono::milliseconds From);
  TRoutePosition At(std::chrono::milliseconds SinceStart) const;

 private:
  TRoutePosition FOrigin;
  std::chrono::milliseconds FFrom;
};

// A change to the reply to one query: a new reply (the bytes as sent, with
// "*hh" and CR LF; "" for none), a delay of its own, or back to the
// scenario's own reply and delay (Restore).
struct TReplyOrder {
  std::string Query;
  std::optional<std::string> Reply;
  std::optional<std::chrono::milliseconds> Delay;
  bool Restore = false;
};

class TReplyOrders {
 public:
  void Apply(const TReplyOrder& Order);
  // The reply ordered for Query, or Own (the scenario's, may be nullptr).
  const std::string* Reply(std::string_view Query, const std::string* Own) const;
  std::chrono::milliseconds Delay(std::string_view Query, std::chrono::milliseconds Own) const;

 private:
  struct TChange {
    std::optional<std::string> Reply;
    std::optional<std::chrono::milliseconds> Delay;
  };
  std::map<std::string, TChange, std::less<>> FChanges;
};
