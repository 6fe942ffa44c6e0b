/*
 * Tracks which fault kinds are in force, merging a time line of changes with orders given by hand.
 * The time line is walked forward with the index Next, and Active counts each kind's overlapping
 * time-line faults. Orders holds each kind's hand start, its end time and a hand end that hides
 * the time line. ChangesUntil moves both sources forward in time order. Start and End apply at
 * once and report a change only when InForce flips.
 */
#include "scenario/fault_state.h"

#include <utility>

namespace {

std::size_t At(TFaultKind Kind) {
  return static_cast<std::size_t>(Kind);
}

}  // namespace

TFaultState::TFaultState(std::vector<TFaultChange> Timeline) : Timeline(std::move(Timeline)) {}

bool TFaultState::InForce(TFaultKind Kind) const {
  const TOrder& Order = Orders[At(Kind)];
  // In force when started by hand, or when the time line has it active and no hand end hides it.
  return Order.On || (Active[At(Kind)] > 0 && !Order.Suppressed);
}

bool TFaultState::Involved(TFaultKind Kind) const {
  return Orders[At(Kind)].On || Orders[At(Kind)].Suppressed;
}

std::optional<std::chrono::milliseconds> TFaultState::NextOrderEnd(TFaultKind& Kind) const {
  std::optional<std::chrono::milliseconds> Earliest;
  for (std::size_t Index = 0; Index < FaultKindCount; ++Index) {
    const TOrder& Order = Orders[Index];
    // The strict < keeps the lowest kind index on ties. Kind is written only when some timed order
    // exists.
    if (Order.On && Order.Until && (!Earliest || *Order.Until < *Earliest)) {
      Earliest = Order.Until;
      Kind = static_cast<TFaultKind>(Index);
    }
  }
  return Earliest;
}

std::optional<std::chrono::milliseconds> TFaultState::NextChange() const {
  TFaultKind Kind{};
  std::optional<std::chrono::milliseconds> Next = NextOrderEnd(Kind);
  // this->Next is the member index into Timeline, not the local result.
  if (this->Next < Timeline.size() && (!Next || Timeline[this->Next].At < *Next))
    Next = Timeline[this->Next].At;
  return Next;
}

// An order that runs out at the same moment as a change of the time line
// goes first, as ends go before starts on the time line.
std::vector<TFaultChange> TFaultState::ChangesUntil(std::chrono::milliseconds Elapsed) {
  std::vector<TFaultChange> Logged;
  while (true) {
    TFaultKind Kind{};
    const std::optional<std::chrono::milliseconds> OrderEnd = NextOrderEnd(Kind);
    const bool TimelineDue = Next < Timeline.size() && Timeline[Next].At <= Elapsed;
    // A due order end goes first when it is no later than the next due time-line change.
    if (OrderEnd && *OrderEnd <= Elapsed && (!TimelineDue || *OrderEnd <= Timeline[Next].At)) {
      TOrder& Order = Orders[At(Kind)];
      Order.On = false;
      Order.Until.reset();
      // A lapsed start is logged only when the time line does not keep the kind in force.
      if (!InForce(Kind)) Logged.push_back({Kind, false, *OrderEnd});
      continue;
    }
    if (!TimelineDue) break;
    const TFaultChange Change = Timeline[Next++];
    const bool Before = InForce(Change.Kind);
    const bool WasInvolved = Involved(Change.Kind);
    Active[At(Change.Kind)] += Change.Started ? 1 : -1;
    // Any time-line change of a kind lifts a hand end of that kind.
    Orders[At(Change.Kind)].Suppressed = false;
    // Changes of a kind no order holds are always logged, overlaps included; otherwise only a flip
    // of InForce is logged.
    if (!WasInvolved || Before != InForce(Change.Kind)) Logged.push_back(Change);
  }
  return Logged;
}

std::optional<TFaultChange> TFaultState::Start(TFaultKind Kind, std::chrono::milliseconds Elapsed,
                                               std::optional<std::chrono::milliseconds> For) {
  const bool Before = InForce(Kind);
  TOrder& Order = Orders[At(Kind)];
  Order.On = true;
  Order.Suppressed = false;
  Order.Until.reset();
  if (For) Order.Until = Elapsed + *For;
  if (Before) return std::nullopt;
  return TFaultChange{Kind, true, Elapsed};
}

std::optional<TFaultChange> TFaultState::End(TFaultKind Kind, std::chrono::milliseconds Elapsed) {
  const bool Before = InForce(Kind);
  TOrder& Order = Orders[At(Kind)];
  Order.On = false;
  Order.Until.reset();
  // The time line is hidden only when it holds the kind active now.
  Order.Suppressed = Active[At(Kind)] > 0;
  if (!Before) return std::nullopt;
  return TFaultChange{Kind, false, Elapsed};
}
