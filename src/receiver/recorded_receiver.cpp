/*
 * Plays the recorded receiver behind the behaviour interface: it has no connect entries, no fault
 * changes and no grid interval of its own, draws each message from the fixed samples and answers
 * lines through the shared line handling.
 */
#include "receiver/recorded_receiver.h"

#include "emulation/fix_samples.h"
#include "emulation/line_handling.h"
#include "toolkit/controls_text.h"

TLogEntries TRecordedReceiver::Connect(std::chrono::system_clock::time_point) {
  return {};
}

std::optional<std::chrono::milliseconds> TRecordedReceiver::GridInterval() const {
  return std::nullopt;
}

TStreamMessage TRecordedReceiver::Message(uint64_t, std::chrono::milliseconds) {
  // A 4-bit draw from the generator indexes the samples table; no entries come with the message,
  // and it is not marked finished.
  return {FixSamples[FRandom.MTNibble()], {}, false};
}

TLogEntries TRecordedReceiver::FaultChangesUntil(std::chrono::milliseconds) {
  return {};
}

std::optional<std::chrono::milliseconds> TRecordedReceiver::NextFaultChange() const {
  return std::nullopt;
}

TAnswer TRecordedReceiver::Answer(std::string_view Line, std::chrono::milliseconds) {
  const TLineResponse Response = HandleReceivedLine(Line);
  TAnswer Result;
  if (Response.Reply != nullptr) Result.Reply = *Response.Reply;
  // A stamped entry with the handler's message, then a plain entry with the logged text; Reply
  // stays unset when the handler gives none.
  Result.Entries.push_back({true, std::string(Response.LogMessage())});
  Result.Entries.push_back({false, BytesAsText(Response.LoggedText)});
  return Result;
}
