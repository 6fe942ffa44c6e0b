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
  if (Order == TStreamOrder::Sequence) return static_cast<std::size_t>(N % Count);
  return DrawBelow(Random, static_cast<uint32_t>(Count));
}

}  // namespace

TScenarioPlayer::TScenarioPlayer(std::shared_ptr<const TScenario> Scenario, TMTRandomity& Random)
    : Scenario(std::move(Scenario)), Random(Random) {
  if (this->Scenario == nullptr) return;
  Faults = TFaultWalk(FaultTimeline(this->Scenario->Faults));
  if (const auto* Route = std::get_if<TRouteStream>(&this->Scenario->Stream)) {
    RoutePath.emplace(Route->Route);
    RouteStart = Route->Route.StartTime.value_or(TUtcTime{});
  }
}

std::vector<std::string> TScenarioPlayer::Connect(std::chrono::system_clock::time_point UtcNow) {
  if (Scenario == nullptr) return {};
  Faults = TFaultWalk(FaultTimeline(Scenario->Faults));
  std::vector<std::string> Entries{"Scenario: " + Scenario->Name + "."};
  if (const auto* Route = std::get_if<TRouteStream>(&Scenario->Stream)) {
    RouteStart =
        Route->Route.StartTime.value_or(std::chrono::floor<std::chrono::milliseconds>(UtcNow));
    Entries.push_back("Route starts at " + Rfc3339Text(RouteStart) + ".");
  }
  return Entries;
}

std::optional<std::chrono::milliseconds> TScenarioPlayer::GridInterval() const {
  if (Scenario == nullptr) return std::nullopt;
  if (std::holds_alternative<TRecordedStream>(Scenario->Stream) && !Scenario->Interval)
    return std::nullopt;
  return Scenario->Interval.value_or(DefaultMessageInterval);
}

std::string TScenarioPlayer::PlainMessage(uint64_t N, TUtcTime& RouteTime) {
  return std::visit(
      [&](const auto& Stream) -> std::string {
        using TStream = std::decay_t<decltype(Stream)>;
        if constexpr (std::is_same_v<TStream, TRecordedStream>) {
          if (Stream.Order == TStreamOrder::Random) return FixSamples[Random.MTNibble()];
          // Entry 15 is the earliest recorded fix: in sequence, time runs forwards.
          return FixSamples[FixSampleCount - 1 - N % FixSampleCount];
        } else if constexpr (std::is_same_v<TStream, TPairsStream>) {
          return Stream.Messages[MessageIndex(Stream.Order, N, Stream.Messages.size(), Random)];
        } else if constexpr (std::is_same_v<TStream, TReplayStream>) {
          return Stream.Epochs[N % Stream.Epochs.size()];
        } else {
          const std::chrono::milliseconds SinceStart =
              static_cast<int64_t>(N) * GridInterval().value_or(DefaultMessageInterval);
          RouteTime = RouteStart + SinceStart;
          return RouteMessage(Stream.Route, RoutePath->PositionAt(SinceStart), RouteTime);
        }
      },
      Scenario->Stream);
}

TStreamStep TScenarioPlayer::Message(uint64_t N, std::chrono::milliseconds Elapsed) {
  TStreamStep Step;
  if (Scenario == nullptr) {
    Step.Bytes = FixSamples[Random.MTNibble()];
    return Step;
  }
  Step.FaultChanges = Faults.ChangesUntil(Elapsed);
  if (const auto* Replay = std::get_if<TReplayStream>(&Scenario->Stream)) {
    if (!Replay->Loop && N >= Replay->Epochs.size()) {
      Step.Ended = true;
      return Step;
    }
    if (!Replay->Loop && N + 1 == Replay->Epochs.size()) {
      Step.LogEntries.emplace_back(ReplayFinishedMessage);
      Step.Ended = true;
    }
  }

  // The message is chosen even while silent or without a fix, so that the
  // draws, and with them what follows, do not depend on the faults.
  TUtcTime RouteTime{};
  Step.Bytes = PlainMessage(N, RouteTime);
  if (Faults.InForce(TFaultKind::NoFix)) {
    const bool IsRoute = std::holds_alternative<TRouteStream>(Scenario->Stream);
    Step.Bytes = NoFixMessage(IsRoute ? TMessageTime{NmeaTimeOfDay(RouteTime), NmeaDate(RouteTime)}
                                      : MessageTimeAndDate(Step.Bytes));
  }
  if (Faults.InForce(TFaultKind::BadChecksum)) Step.Bytes = WithInvertedChecksums(Step.Bytes);
  if (Faults.InForce(TFaultKind::Silence)) Step.Bytes.clear();
  return Step;
}

std::vector<TFaultChange> TScenarioPlayer::FaultChangesUntil(std::chrono::milliseconds Elapsed) {
  return Faults.ChangesUntil(Elapsed);
}

std::optional<std::chrono::milliseconds> TScenarioPlayer::NextFaultChange() const {
  return Faults.NextChange();
}

const std::string* TScenarioPlayer::ReplyFor(std::string_view Query) const {
  if (Scenario != nullptr) {
    for (const TReplyRule& Rule : Scenario->Replies) {
      if (Rule.Query == Query) return &Rule.Reply;
    }
  }
  for (const TQueryReply& Row : QueryReplies) {
    if (Row.Query == Query) return &Row.Reply;
  }
  return nullptr;
}

TLineAnswer TScenarioPlayer::Answer(std::string_view Line, std::chrono::milliseconds Elapsed) {
  TLineAnswer Answer;
  Answer.FaultChanges = Faults.ChangesUntil(Elapsed);
  // The built-in handling trims and cuts the line; the table may differ.
  Answer.LoggedText = HandleReceivedLine(Line).LoggedText;
  const std::string* Reply = ReplyFor(Answer.LoggedText);
  if (Reply == nullptr) {
    Answer.LogMessage = UnknownQueryMessage;
  } else if (Reply->empty()) {
    Answer.LogMessage = NotReplyingToQueryMessage;
  } else if (Faults.InForce(TFaultKind::NoReplies)) {
    Answer.LogMessage = NoRepliesFaultMessage;
  } else {
    Answer.Reply = Faults.InForce(TFaultKind::BadChecksum) ? WithInvertedChecksums(*Reply) : *Reply;
    Answer.Delay = Scenario != nullptr ? Scenario->ReplyDelay : std::chrono::milliseconds(0);
    Answer.LogMessage =
        Answer.Delay.count() == 0
            ? std::string(RepliedToQueryMessage)
            : "Replying in " + std::to_string(Answer.Delay.count()) + " ms to query:";
  }
  return Answer;
}
