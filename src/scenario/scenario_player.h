// One receiver's playing of a scenario over one connection: which bytes each
// message of the stream is, what a received line is answered with, which
// faults start and end when, and what of it all is logged. Driven by explicit
// inputs (the message number, the time since the connect), so that the
// receiver owns the timers and the port and this class owns the decisions.
// The empty scenario, TScenario{}, is the recorded receiver, so that a
// receiver with a scenario and one without go through one code path.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "random/mt_randomity.h"
#include "scenario/fault_state.h"
#include "scenario/fault_timeline.h"
#include "scenario/player_orders.h"
#include "scenario/receiver_behaviour.h"
#include "scenario/route.h"
#include "scenario/scenario.h"

// The stamped entry for a query that the scenario answers with "" (not at all).
inline constexpr std::string_view NotReplyingToQueryMessage = "Not replying to query:";
// The stamped entry for a known query while a no-replies fault is in force.
inline constexpr std::string_view NoRepliesFaultMessage =
    "Not replying to query (no-replies fault):";
// The stamped entry after the last epoch of a replay that does not loop.
inline constexpr std::string_view ReplayFinishedMessage = "Replay finished.";

class TScenarioPlayer final : public TReceiverBehaviour {
 public:
  // Scenario is never null: std::make_shared<const TScenario>() is the
  // recorded receiver, byte for byte and draw for draw. It is shared, since
  // every receiver plays the one loaded scenario and a replay may be large.
  // Random is the receiver's own generator; it must outlive the player.
  TScenarioPlayer(std::shared_ptr<const TScenario> Scenario, TMTRandomity& Random);

  // Starts a new playing at a connect: the fault time line, a replay and a
  // sequence start again from their beginnings and a route from its start
  // (UtcNow for start_time "now"). The random generator runs on. Returns the
  // stamped entries "Scenario: NAME." (none for a scenario without a name)
  // and "Route starts at <time>.".
  TLogEntries Connect(std::chrono::system_clock::time_point UtcNow) override;

  // Nothing: the recorded receiver's beat (the first message at once, each
  // next one 1000 ms after the previous write completed). Otherwise message n
  // is due at n times this interval after the connect, start to start.
  std::optional<std::chrono::milliseconds> GridInterval() const override;

  // Message N (0 at the connect, then 1, 2, ... once each), sent Elapsed after
  // the connect: on a grid best its due time, N times GridInterval(), so that
  // each run meets the faults at the same messages; on the recorded beat the
  // time measured since the connect. The faults in force are those of the
  // changes handed out so far, here or by FaultChangesUntil; the entries of
  // the changes not handed out before come first ("Fault started: KIND.",
  // with its fault record). For a scenario that changes nothing this is one
  // MTNibble() draw and that entry of FixSamples. A replay that does not loop
  // finishes with its last epoch, and logs "Replay finished." after it.
  TStreamMessage Message(uint64_t N, std::chrono::milliseconds Elapsed) override;

  // The fault starts and ends due up to Elapsed and not handed out before, in
  // time order; and the moment of the next one, to arm a timer for it.
  TLogEntries FaultChangesUntil(std::chrono::milliseconds Elapsed) override;
  std::optional<std::chrono::milliseconds> NextFaultChange() const override;

  // A line received Elapsed after the connect: the reply, if any, and after
  // the entries of the fault changes due two entries: the stamped one of what
  // became of the query ("Replied to query:", "Replying in N ms to query:",
  // NotReplyingToQueryMessage, NoRepliesFaultMessage or "Not replying to
  // unknown query:"), then the line trimmed and cut before its first "*", as
  // received bytes.
  TAnswer Answer(std::string_view Line, std::chrono::milliseconds Elapsed) override;

  // Orders while it runs: faults on top of the time line (TFaultState), a
  // route's position moved from the next message on, changed replies. A new
  // connect starts without them.
  std::string ScenarioName() const override { return Scenario->Name; }
  bool FaultInForce(TFaultKind Kind) const override { return Faults.InForce(Kind); }
  TLogEntries StartFault(TFaultKind Kind, std::optional<std::chrono::milliseconds> For,
                         std::chrono::milliseconds Elapsed) override;
  TLogEntries EndFault(TFaultKind Kind, std::chrono::milliseconds Elapsed) override;
  std::string CannotMove() const override;
  void Move(const TMoveOrder& Order) override;
  void ChangeReply(const TReplyOrder& Order) override { Replies.Apply(Order); }

 private:
  // The message before faults apply, and its time and date.
  std::string PlainMessage(uint64_t N, TUtcTime& RouteTime);
  const std::string* ReplyFor(std::string_view Query) const;
  TRoutePosition RoutePositionAt(std::chrono::milliseconds SinceStart) const;

  std::shared_ptr<const TScenario> Scenario;
  TMTRandomity& Random;
  std::optional<TRoutePath> RoutePath;
  TUtcTime RouteStart{};
  TFaultState Faults;
  // The route time of the next message, where a move takes effect.
  std::chrono::milliseconds NextRouteTime{0};
  std::optional<TPositionOverride> Position;
  TReplyOrders Replies;
};
