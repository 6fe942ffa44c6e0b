// Faults of a scenario on the time line of one connection: when each starts
// and ends, and which are in force.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TFaultKind {
  Silence,      // no messages; replies still go out
  NoFix,        // each message is what a receiver without a fix sends
  BadChecksum,  // every sentence of the stream and every reply: checksum XOR FF
  NoReplies,    // queries are logged and not answered
};
inline constexpr std::size_t FaultKindCount = 4;

// "silence", "no-fix", "bad-checksum", "no-replies": as a scenario names them.
std::string_view FaultKindName(TFaultKind Kind);
std::optional<TFaultKind> FaultKindNamed(std::string_view Name);

struct TFault {
  TFaultKind Kind = TFaultKind::Silence;
  std::chrono::milliseconds From{0};             // after the connect
  std::optional<std::chrono::milliseconds> For;  // nothing: to the end
};

struct TFaultChange {
  TFaultKind Kind = TFaultKind::Silence;
  bool Started = true;              // false: ended
  std::chrono::milliseconds At{0};  // after the connect

  // "Fault started: KIND." or "Fault ended: KIND."
  std::string LogEntry() const;
  bool operator==(const TFaultChange&) const = default;
};

// Every start and end of the faults, in time order; at the same moment ends
// come before starts, and otherwise the order of the faults is kept.
std::vector<TFaultChange> FaultTimeline(const std::vector<TFault>& Faults);

// Walks a time line: which changes are due, and which kinds are in force
// after the changes handed out so far.
class TFaultWalk {
 public:
  explicit TFaultWalk(std::vector<TFaultChange> Timeline = {});
  // The changes at or before Elapsed not handed out before.
  std::vector<TFaultChange> ChangesUntil(std::chrono::milliseconds Elapsed);
  // The moment of the next change not yet handed out.
  std::optional<std::chrono::milliseconds> NextChange() const;
  bool InForce(TFaultKind Kind) const;

 private:
  std::vector<TFaultChange> Timeline;
  std::size_t Next = 0;
  std::array<int, FaultKindCount> Active{};  // overlapping faults of one kind count up
};
