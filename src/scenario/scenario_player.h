// One receiver's playing of a scenario over one connection: which bytes each
// message of the stream is, what a received line is answered with, and which
// faults start and end when. Driven by explicit inputs (the message number,
// the time since the connect), so that the receiver owns the timers and the
// port and this class owns the decisions.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "random/mt_randomity.h"
#include "scenario/fault_timeline.h"
#include "scenario/route.h"
#include "scenario/scenario.h"

// The stamped entry for a query that the scenario answers with "" (not at all).
inline constexpr std::string_view NotReplyingToQueryMessage = "Not replying to query:";
// The stamped entry for a known query while a no-replies fault is in force.
inline constexpr std::string_view NoRepliesFaultMessage =
    "Not replying to query (no-replies fault):";
// The plain entry after the last epoch of a replay that does not loop.
inline constexpr std::string_view ReplayFinishedMessage = "Replay finished.";

// One message of the stream.
struct TStreamStep {
  // Faults that started or ended up to this moment and were not handed out
  // before: log them (and record them) before anything else.
  std::vector<TFaultChange> FaultChanges;
  // What to write, in one write; empty when nothing goes out (silence, or the
  // stream has ended).
  std::string Bytes;
  // Stamped log entries to add after the write ("Replay finished.").
  std::vector<std::string> LogEntries;
  // True when no message follows: stop the stream's timer.
  bool Ended = false;
};

// What one received line gets.
struct TLineAnswer {
  // As in TStreamStep: log these first.
  std::vector<TFaultChange> FaultChanges;
  // The bytes to write back, or empty when nothing is sent.
  std::string Reply;
  // How long after the line was handled the reply goes out (0: at once).
  std::chrono::milliseconds Delay{0};
  // The stamped entry's message: "Replied to query:", "Replying in N ms to
  // query:", "Not replying to query:", NoRepliesFaultMessage or "Not replying
  // to unknown query:".
  std::string LogMessage;
  // The plain entry: the line trimmed and cut before its first "*".
  std::string LoggedText;
};

class TScenarioPlayer {
 public:
  // Scenario nullptr: the recorded receiver, byte for byte and draw for draw.
  // Random is the receiver's own generator; it must outlive the player.
  TScenarioPlayer(std::shared_ptr<const TScenario> Scenario, TMTRandomity& Random);

  // Starts a new playing at a connect: the fault time line, a replay and a
  // sequence start again from their beginnings and a route from its start
  // (UtcNow for start_time "now"). The random generator runs on. Returns the
  // stamped entries to log ("Scenario: NAME.", "Route starts at <time>.");
  // none without a scenario.
  std::vector<std::string> Connect(std::chrono::system_clock::time_point UtcNow);

  // Nothing: the recorded receiver's beat (the first message at once, each
  // next one 1000 ms after the previous write completed). Otherwise message n
  // is due at n times this interval after the connect, start to start.
  std::optional<std::chrono::milliseconds> GridInterval() const;

  // Message N (0 at the connect, then 1, 2, ... once each), sent Elapsed after
  // the connect: on a grid best its due time, N times GridInterval(), so that
  // each run meets the faults at the same messages; on the recorded beat the
  // time measured since the connect. The faults in force are those of the
  // changes handed out so far, here or by FaultChangesUntil. Without a
  // scenario, or one that changes nothing, this is one MTNibble() draw and
  // that entry of FixSamples.
  TStreamStep Message(uint64_t N, std::chrono::milliseconds Elapsed);

  // The fault starts and ends due up to Elapsed and not handed out before, in
  // time order; and the moment of the next one, to arm a timer for it.
  std::vector<TFaultChange> FaultChangesUntil(std::chrono::milliseconds Elapsed);
  std::optional<std::chrono::milliseconds> NextFaultChange() const;

  // A line received Elapsed after the connect.
  TLineAnswer Answer(std::string_view Line, std::chrono::milliseconds Elapsed);

 private:
  // The message before faults apply, and its time and date.
  std::string PlainMessage(uint64_t N, TUtcTime& RouteTime);
  const std::string* ReplyFor(std::string_view Query) const;

  std::shared_ptr<const TScenario> Scenario;
  TMTRandomity& Random;
  std::optional<TRoutePath> RoutePath;
  TUtcTime RouteStart{};
  TFaultWalk Faults;
};
