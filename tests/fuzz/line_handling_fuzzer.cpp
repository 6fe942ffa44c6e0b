// Any bytes as a received line: the responder's decision and the text it logs,
// and that text as the window shows it.
//
// Checked for every input: the logged text is the line trimmed of bytes up to
// 32 at both ends and cut before its first "*"; a reply goes out exactly when
// that text equals a query, and it is that query's reply; the shown text keeps
// every byte (one character per byte, and back to the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "emulation/line_handling.h"
#include "emulation/query_replies.h"
#include "toolkit/controls_text.h"

namespace {

void Require(bool Holds, const char* What) {
  if (Holds) return;
  std::cerr << "broken: " << What << "\n";
  std::abort();
}

bool IsBlank(char Byte) {
  return static_cast<unsigned char>(Byte) <= 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Line(reinterpret_cast<const char*>(Data), Size);
  const TLineResponse Response = HandleReceivedLine(Line);
  const std::string& Logged = Response.LoggedText;

  // Where the logged text sits in the line: after the leading blanks, up to
  // the first "*" or the trailing blanks.
  size_t Start = 0;
  while (Start < Line.size() && IsBlank(Line[Start])) ++Start;
  Require(Line.substr(Start, Logged.size()) == Logged, "logged text is the line after its blanks");
  Require(Logged.find('*') == std::string::npos, "logged text holds no '*'");
  Require(Logged.empty() || !IsBlank(Logged.front()), "logged text starts with a blank");
  const std::string_view After = Line.substr(Start + Logged.size());
  if (!After.empty() && After.front() != '*') {
    for (char Byte : After) Require(IsBlank(Byte), "logged text stops before the end of the line");
    Require(Logged.empty() || !IsBlank(Logged.back()), "logged text ends with a blank");
  }

  const TQueryReply* Matched = nullptr;
  for (const TQueryReply& Row : QueryReplies) {
    if (Row.Query == Logged) Matched = &Row;
  }
  if (Matched != nullptr) {
    Require(Response.Reply == &Matched->Reply, "a query gets its own reply");
    Require(Response.LogMessage() == RepliedToQueryMessage, "a reply is logged as one");
  } else {
    Require(Response.Reply == nullptr, "no reply to an unknown line");
    Require(Response.LogMessage() == UnknownQueryMessage, "an unknown line is logged as one");
  }

  const std::u32string Shown = DisplayText(Logged);
  Require(Shown.size() == Logged.size(), "one character per byte");
  Require(BytesFromDisplay(Shown) == Logged, "the shown text gives back its bytes");
  return 0;
}
