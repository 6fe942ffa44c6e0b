/*
 * Plays one scenario for one receiver connection: it turns a message number and the time since the
 * connect into the bytes to send, answers received lines, and reports fault starts and ends as log
 * entries. Each public call that takes Elapsed first drains the fault changes due by then from
 * TFaultState, so the faults checked afterwards match the entries already handed out. PlainMessage
 * picks the unfaulted message from whichever stream the scenario holds, and Message then lays
 * no-fix, bad checksums and silence over it in that order. A route keeps RouteStart and
 * NextRouteTime so that Move can override the position from the next message on, and Connect
 * resets the faults, the route timing, the position override and the reply orders.
 */
#include "scenario/scenario_player.h"

#include <type_traits>

#include "emulation/fix_samples.h"
#include "emulation/line_handling.h"
#include "emulation/query_replies.h"
#include "scenario/nmea_sentence.h"
#include "scenario/random_order.h"

namespace {

// The position in the file of message N in sequence order, or a random one.
std::size_t MessageIndex(TStreamOrder Order, uint64_t N, std::size_t Count, TMTRandomity& Random) {
  // In sequence the index wraps around the file: with 4 messages, N = 5 gives index 1. Count must
  // not be zero, as it is the divisor.
  if (Order == TStreamOrder::Sequence) return static_cast<std::size_t>(N % Count);
  // Random order ignores N and makes one draw per message, so every later draw depends on how many
  // messages were chosen.
  return DrawBelow(Random, static_cast<uint32_t>(Count));
}

// Each change becomes one stamped entry carrying a fault note with its kind's name and whether the
// fault started.
void AppendFaultChange(TLogEntries& Entries, const TFaultChange& Change) {
  Entries.emplace_back(true, Change.LogEntry(),
                       TFaultNote{std::string(FaultKindName(Change.Kind)), Change.Started});
}

void AppendFaultChanges(TLogEntries& Entries, const std::vector<TFaultChange>& Changes) {
  for (const TFaultChange& Change : Changes) AppendFaultChange(Entries, Change);
}

}  // namespace

// The fault state is built from the scenario's time line here and again at each Connect. The route
// path is prepared once, and RouteStart holds a fallback time until Connect sets the actual start.
TScenarioPlayer::TScenarioPlayer(std::shared_ptr<const TScenario> Scenario, TMTRandomity& Random)
    : Scenario(std::move(Scenario)), Random(Random) {
  Faults = TFaultState(FaultTimeline(this->Scenario->Faults));
  if (const auto* Route = std::get_if<TRouteStream>(&this->Scenario->Stream)) {
    RoutePath.emplace(Route->Route);
    RouteStart = Route->Route.StartTime.value_or(TUtcTime{});
  }
}

TLogEntries TScenarioPlayer::Connect(std::chrono::system_clock::time_point UtcNow) {
  // Rebuilding the fault state drops faults started by orders and restarts the time line, so each
  // connect meets the faults at the same elapsed times.
  Faults = TFaultState(FaultTimeline(Scenario->Faults));
  NextRouteTime = std::chrono::milliseconds(0);
  Position.reset();
  // Reply changes ordered during an earlier connection do not carry over.
  Replies = TReplyOrders();
  TLogEntries Entries;
  // The recorded receiver says nothing of scenarios; a loaded scenario always
  // has a name, its file's when it gives none.
  if (!Scenario->Name.empty()) Entries.emplace_back(true, "Scenario: " + Scenario->Name + ".");
  if (const auto* Route = std::get_if<TRouteStream>(&Scenario->Stream)) {
    // A start_time from the file is used as is; otherwise the route starts at the connect, floored
    // to whole milliseconds.
    RouteStart =
        Route->Route.StartTime.value_or(std::chrono::floor<std::chrono::milliseconds>(UtcNow));
    Entries.emplace_back(true, "Route starts at " + Rfc3339Text(RouteStart) + ".");
  }
  return Entries;
}

std::optional<std::chrono::milliseconds> TScenarioPlayer::GridInterval() const {
  // Only a recorded stream without its own interval returns nothing and keeps the recorded beat;
  // every other stream runs on a grid, at the default interval where none is given.
  if (std::holds_alternative<TRecordedStream>(Scenario->Stream) && !Scenario->Interval)
    return std::nullopt;
  return Scenario->Interval.value_or(DefaultMessageInterval);
}

std::string TScenarioPlayer::PlainMessage(uint64_t N, TUtcTime& RouteTime) {
  return std::visit(
      [&](const auto& Stream) -> std::string {
        using TStream = std::decay_t<decltype(Stream)>;
        if constexpr (std::is_same_v<TStream, TRecordedStream>) {
          // Random order makes one draw per message from the receiver's generator.
          if (Stream.Order == TStreamOrder::Random) return FixSamples[Random.MTNibble()];
          // Entry 15 is the earliest recorded fix: in sequence, time runs forwards.
          return FixSamples[FixSampleCount - 1 - N % FixSampleCount];
        } else if constexpr (std::is_same_v<TStream, TPairsStream>) {
          return Stream.Messages[MessageIndex(Stream.Order, N, Stream.Messages.size(), Random)];
        } else if constexpr (std::is_same_v<TStream, TReplayStream>) {
          // A replay always plays in order and wraps past its end; Message stops a replay that
          // does not loop before N reaches the end.
          return Stream.Epochs[N % Stream.Epochs.size()];
        } else {
          // Route time follows from N, not from the clock: with a 1000 ms interval, N = 3 is 3000
          // ms after RouteStart. The fallback cannot apply, since GridInterval returns nothing
          // only for a recorded stream.
          const std::chrono::milliseconds SinceStart =
              static_cast<int64_t>(N) * GridInterval().value_or(DefaultMessageInterval);
          RouteTime = RouteStart + SinceStart;
          // Where the next message will fall, so that a Move ordered between messages applies from
          // that message on.
          NextRouteTime = SinceStart + GridInterval().value_or(DefaultMessageInterval);
          return RouteMessage(Stream.Route, RoutePositionAt(SinceStart), RouteTime);
        }
      },
      Scenario->Stream);
}

TStreamMessage TScenarioPlayer::Message(uint64_t N, std::chrono::milliseconds Elapsed) {
  TStreamMessage Step;
  // Due fault changes are drained first, so the faults checked below are current and their entries
  // come before the message.
  AppendFaultChanges(Step.Entries, Faults.ChangesUntil(Elapsed));
  if (const auto* Replay = std::get_if<TReplayStream>(&Scenario->Stream)) {
    // Past the last epoch nothing is sent; the step only reports that it is finished.
    if (!Replay->Loop && N >= Replay->Epochs.size()) {
      Step.Finished = true;
      return Step;
    }
    // The last epoch is still sent, and the finished entry is logged after it.
    if (!Replay->Loop && N + 1 == Replay->Epochs.size()) {
      Step.EntriesAfter.emplace_back(true, std::string(ReplayFinishedMessage));
      Step.Finished = true;
    }
  }

  // The message is chosen even while silent or without a fix, so that the
  // draws, and with them what follows, do not depend on the faults.
  TUtcTime RouteTime{};
  Step.Bytes = PlainMessage(N, RouteTime);
  // No fix replaces the message but keeps its time and date: a route takes them from RouteTime,
  // which PlainMessage filled, and other streams read them back from the plain message.
  if (Faults.InForce(TFaultKind::NoFix)) {
    const bool IsRoute = std::holds_alternative<TRouteStream>(Scenario->Stream);
    Step.Bytes = NoFixMessage(IsRoute ? TMessageTime{NmeaTimeOfDay(RouteTime), NmeaDate(RouteTime)}
                                      : MessageTimeAndDate(Step.Bytes));
  }
  // Checksums are inverted after the no-fix replacement, so a no-fix message gets bad checksums as
  // well.
  if (Faults.InForce(TFaultKind::BadChecksum)) Step.Bytes = WithInvertedChecksums(Step.Bytes);
  // Silence comes last and overrides the others, while the fault entries and the replay's finish
  // are still reported.
  if (Faults.InForce(TFaultKind::Silence)) Step.Bytes.clear();
  return Step;
}

TLogEntries TScenarioPlayer::FaultChangesUntil(std::chrono::milliseconds Elapsed) {
  TLogEntries Entries;
  AppendFaultChanges(Entries, Faults.ChangesUntil(Elapsed));
  return Entries;
}

std::optional<std::chrono::milliseconds> TScenarioPlayer::NextFaultChange() const {
  return Faults.NextChange();
}

// Scenario rules are searched before the built-in table, so a scenario can override a built-in
// reply, and the first match wins. A match with an empty reply means a known query that is not
// answered.
const std::string* TScenarioPlayer::ReplyFor(std::string_view Query) const {
  for (const TReplyRule& Rule : Scenario->Replies) {
    if (Rule.Query == Query) return &Rule.Reply;
  }
  for (const TQueryReply& Row : QueryReplies) {
    if (Row.Query == Query) return &Row.Reply;
  }
  return nullptr;
}

TAnswer TScenarioPlayer::Answer(std::string_view Line, std::chrono::milliseconds Elapsed) {
  TAnswer Answer;
  AppendFaultChanges(Answer.Entries, Faults.ChangesUntil(Elapsed));
  // The built-in handling trims and cuts the line; the table may differ.
  std::string LoggedText = HandleReceivedLine(Line).LoggedText;
  // The run's reply orders get the looked-up reply and give the one used; a null result is treated
  // as an unknown query.
  const std::string* Reply = Replies.Reply(LoggedText, ReplyFor(LoggedText));
  std::string LogMessage;
  // Unknown comes first, then a reply left empty on purpose, then the no-replies fault, so the
  // fault's entry appears only for queries that would have been answered.
  if (Reply == nullptr) {
    LogMessage = UnknownQueryMessage;
  } else if (Reply->empty()) {
    LogMessage = NotReplyingToQueryMessage;
  } else if (Faults.InForce(TFaultKind::NoReplies)) {
    LogMessage = NoRepliesFaultMessage;
  } else {
    Answer.Reply = Faults.InForce(TFaultKind::BadChecksum) ? WithInvertedChecksums(*Reply) : *Reply;
    // The delay comes from the reply orders for this query, which are given the scenario's
    // ReplyDelay.
    Answer.Delay = Replies.Delay(LoggedText, Scenario->ReplyDelay);
    LogMessage = Answer.Delay.count() == 0
                     ? std::string(RepliedToQueryMessage)
                     : "Replying in " + std::to_string(Answer.Delay.count()) + " ms to query:";
  }
  // The outcome entry comes after any fault entries and before the received line.
  Answer.Entries.emplace_back(true, std::move(LogMessage));
  Answer.Entries.push_back(TLogEntry::ReceivedBytes(std::move(LoggedText)));
  return Answer;
}

TRoutePosition TScenarioPlayer::RoutePositionAt(std::chrono::milliseconds SinceStart) const {
  // Once a Move has set an override, it replaces the route path for every later time until the
  // next Connect.
  return Position ? Position->At(SinceStart) : RoutePath->PositionAt(SinceStart);
}

TLogEntries TScenarioPlayer::StartFault(TFaultKind Kind,
                                        std::optional<std::chrono::milliseconds> For,
                                        std::chrono::milliseconds Elapsed) {
  // Due changes are handed out first, so the ordered change follows them in time order.
  TLogEntries Entries = FaultChangesUntil(Elapsed);
  // An empty result adds no entry.
  if (const std::optional<TFaultChange> Change = Faults.Start(Kind, Elapsed, For))
    AppendFaultChange(Entries, *Change);
  return Entries;
}

TLogEntries TScenarioPlayer::EndFault(TFaultKind Kind, std::chrono::milliseconds Elapsed) {
  TLogEntries Entries = FaultChangesUntil(Elapsed);
  if (const std::optional<TFaultChange> Change = Faults.End(Kind, Elapsed))
    AppendFaultChange(Entries, *Change);
  return Entries;
}

std::string TScenarioPlayer::CannotMove() const {
  // An empty string means the scenario can be moved.
  if (RoutePath) return {};
  return "it plays no route (a scenario with a [route] can be moved)";
}

void TScenarioPlayer::Move(const TMoveOrder& Order) {
  // Without a route a move does nothing.
  if (!RoutePath) return;
  // The override starts from the position the next message would have had, so the track carries on
  // from there.
  Position = TPositionOverride::Apply(Order, RoutePositionAt(NextRouteTime), NextRouteTime);
}
