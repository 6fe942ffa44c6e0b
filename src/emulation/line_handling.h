// What the emulated receiver does with one received line: which reply, if
// any, goes back, and what the activity log shows of the line.
#pragma once

#include <string>
#include <string_view>

// The stamped log entry written for every received line, before the line's text.
inline constexpr std::string_view RepliedToQueryMessage = "Replied to query:";
inline constexpr std::string_view UnknownQueryMessage = "Not replying to unknown query:";

struct TLineResponse {
  // The complete reply to write (a row of QueryReplies), or nullptr when the
  // line is no known query and nothing is sent.
  const std::string* Reply = nullptr;
  // The line as compared with the queries: trimmed and cut before its first
  // "*". Logged as a plain entry in both cases, also when empty.
  std::string LoggedText;

  // The stamped entry's message: RepliedToQueryMessage or UnknownQueryMessage.
  std::string_view LogMessage() const {
    return Reply != nullptr ? RepliedToQueryMessage : UnknownQueryMessage;
  }
};

// Bytes of value 32 or less are trimmed from both ends (bytes from 127 up
// stay), then everything from the first "*" on is dropped, so a checksum is
// never verified; the rest must equal a query exactly, letter case included.
TLineResponse HandleReceivedLine(std::string_view Line);
