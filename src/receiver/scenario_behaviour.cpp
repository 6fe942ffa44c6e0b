/*
 * Adapts the scenario player's steps to the receiver behaviour interface. Its texts become stamped
 * log entries, and each fault change becomes a stamped entry carrying a note of its kind and
 * whether it started. The player's bytes, delays and end flag pass through unchanged. In every
 * entry list built here, fault changes come ahead of the message's or the answer's own entries.
 */
#include "receiver/scenario_behaviour.h"

#include "toolkit/controls_text.h"

namespace {

// Each text becomes a stamped entry, in the same order; an empty list gives no entries.
TLogEntries StampedEntries(const std::vector<std::string>& Texts) {
  TLogEntries Entries;
  for (const std::string& Text : Texts) Entries.push_back({true, Text});
  return Entries;
}

void AppendFaultChanges(TLogEntries& Entries, const std::vector<TFaultChange>& Changes) {
  for (const TFaultChange& Change : Changes) {
    Entries.push_back({true, Change.LogEntry(),
                       TFaultNote{std::string(FaultKindName(Change.Kind)), Change.Started}});
  }
}

}  // namespace

TLogEntries TScenarioBehaviour::Connect(std::chrono::system_clock::time_point UtcNow) {
  return StampedEntries(FPlayer.Connect(UtcNow));
}

std::optional<std::chrono::milliseconds> TScenarioBehaviour::GridInterval() const {
  return FPlayer.GridInterval();
}

TStreamMessage TScenarioBehaviour::Message(uint64_t Index, std::chrono::milliseconds Elapsed) {
  TStreamStep Step = FPlayer.Message(Index, Elapsed);
  TStreamMessage Message;
  // Fault changes are logged before the bytes go out, and the step's own entries follow in
  // EntriesAfter, after the message.
  AppendFaultChanges(Message.Entries, Step.FaultChanges);
  Message.Bytes = std::move(Step.Bytes);
  Message.EntriesAfter = StampedEntries(Step.LogEntries);
  Message.Finished = Step.Ended;
  return Message;
}

TLogEntries TScenarioBehaviour::FaultChangesUntil(std::chrono::milliseconds Elapsed) {
  TLogEntries Entries;
  AppendFaultChanges(Entries, FPlayer.FaultChangesUntil(Elapsed));
  return Entries;
}

std::optional<std::chrono::milliseconds> TScenarioBehaviour::NextFaultChange() const {
  return FPlayer.NextFaultChange();
}

TAnswer TScenarioBehaviour::Answer(std::string_view Line, std::chrono::milliseconds Elapsed) {
  TLineAnswer Line_ = FPlayer.Answer(Line, Elapsed);
  TAnswer Answer;
  AppendFaultChanges(Answer.Entries, Line_.FaultChanges);
  // An empty reply from the player leaves Reply unset, as the recorded receiver does when it has
  // no reply.
  if (!Line_.Reply.empty()) Answer.Reply = std::move(Line_.Reply);
  Answer.Delay = Line_.Delay;
  Answer.Entries.push_back({true, std::move(Line_.LogMessage)});
  Answer.Entries.push_back({false, BytesAsText(Line_.LoggedText)});
  return Answer;
}
