// The faults in force on one connection: the scenario's time line, and on top
// of it the faults started or ended by hand while the receiver runs (the
// control channel). Without such orders it walks the time line exactly as it
// is written; an order overrides its kind until the time line next changes
// that kind (an end) or until it is taken back or runs out (a start).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "scenario/fault_timeline.h"

class TFaultState {
 public:
  explicit TFaultState(std::vector<TFaultChange> Timeline = {});

  // The changes due at or before Elapsed that are to be logged, in time
  // order: every change of the time line of a kind no order holds (as
  // written, overlapping faults of one kind included), and the changes that
  // switch a kind on or off where an order is involved.
  std::vector<TFaultChange> ChangesUntil(std::chrono::milliseconds Elapsed);
  // The moment of the next change of the time line or end of a timed order.
  std::optional<std::chrono::milliseconds> NextChange() const;
  bool InForce(TFaultKind Kind) const;

  // Puts Kind in force now, for For or until ended; the change to log when
  // it was not in force before.
  std::optional<TFaultChange> Start(TFaultKind Kind, std::chrono::milliseconds Elapsed,
                                    std::optional<std::chrono::milliseconds> For);
  // Ends Kind now, an order's or the time line's, until the time line next
  // changes that kind; the change to log when it was in force.
  std::optional<TFaultChange> End(TFaultKind Kind, std::chrono::milliseconds Elapsed);

 private:
  struct TOrder {
    bool On = false;                                 // started by hand
    std::optional<std::chrono::milliseconds> Until;  // when a timed start runs out
    bool Suppressed = false;                         // the time line's fault ended by hand
  };
  std::optional<std::chrono::milliseconds> NextOrderEnd(TFaultKind& Kind) const;
  bool Involved(TFaultKind Kind) const;

  std::vector<TFaultChange> Timeline;
  std::size_t Next = 0;
  std::array<int, FaultKindCount> Active{};  // of the time line; overlapping faults count up
  std::array<TOrder, FaultKindCount> Orders{};
};
