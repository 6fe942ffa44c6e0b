/*
 * Turns a scenario's faults into one time-ordered list of start and end changes, and walks that
 * list as a connection's time passes. FaultTimeline builds the list once. A TFaultWalk owns the
 * list and hands out each change once, in order, through ChangesUntil, updating a count per kind
 * so that InForce reflects every change handed out so far. NextChange tells the caller when the
 * next call will have work.
 */
#include "scenario/fault_timeline.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::array<std::string_view, FaultKindCount> FaultKindNames = {
    "silence", "no-fix", "bad-checksum", "no-replies"};

}  // namespace

std::string_view FaultKindName(TFaultKind Kind) {
  // Indexes by the enum's value, so FaultKindNames must list the names in the enum's order.
  return FaultKindNames[static_cast<std::size_t>(Kind)];
}

std::optional<TFaultKind> FaultKindNamed(std::string_view Name) {
  for (std::size_t Index = 0; Index < FaultKindCount; ++Index) {
    if (FaultKindNames[Index] == Name) return static_cast<TFaultKind>(Index);
  }
  return std::nullopt;
}

std::string TFaultChange::LogEntry() const {
  return std::string(Started ? "Fault started: " : "Fault ended: ") +
         std::string(FaultKindName(Kind)) + ".";
}

std::vector<TFaultChange> FaultTimeline(const std::vector<TFault>& Faults) {
  std::vector<TFaultChange> Timeline;
  for (const TFault& Fault : Faults) {
    Timeline.push_back({Fault.Kind, true, Fault.From});
    // A fault with no For has only a start entry and stays in force to the end.
    if (Fault.For) Timeline.push_back({Fault.Kind, false, Fault.From + *Fault.For});
  }
  std::stable_sort(Timeline.begin(), Timeline.end(),
                   [](const TFaultChange& A, const TFaultChange& B) {
                     if (A.At != B.At) return A.At < B.At;
                     // At equal times an end sorts first; stable_sort keeps the faults' own order
                     // otherwise. A fault ending at 5000 ms and another starting at 5000 ms log
                     // "ended" before "started".
                     return !A.Started && B.Started;
                   });
  return Timeline;
}

TFaultWalk::TFaultWalk(std::vector<TFaultChange> Timeline) : Timeline(std::move(Timeline)) {}

std::vector<TFaultChange> TFaultWalk::ChangesUntil(std::chrono::milliseconds Elapsed) {
  std::vector<TFaultChange> Due;
  // Next only moves forward, so an Elapsed earlier than a previous call returns nothing.
  while (Next < Timeline.size() && Timeline[Next].At <= Elapsed) {
    const TFaultChange& Change = Timeline[Next++];
    // A counter rather than a flag: two overlapping silences count 2, and the kind stays in force
    // until both have ended.
    Active[static_cast<std::size_t>(Change.Kind)] += Change.Started ? 1 : -1;
    Due.push_back(Change);
  }
  return Due;
}

std::optional<std::chrono::milliseconds> TFaultWalk::NextChange() const {
  if (Next >= Timeline.size()) return std::nullopt;
  return Timeline[Next].At;
}

bool TFaultWalk::InForce(TFaultKind Kind) const {
  return Active[static_cast<std::size_t>(Kind)] > 0;
}
