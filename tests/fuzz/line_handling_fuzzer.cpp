// Any bytes as a received line: the responder's decision and the text it logs,
// and that text as the window shows it.
//
// Checked for every input: the logged text is the line trimmed of bytes up to
// 32 at both ends and cut before its first "*"; a reply goes out exactly when
// that text equals a query, and it is that query's reply; the shown text keeps
// every byte (valid UTF-8, one character per byte, and back to the same
// bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::u32string> DecodedUtf8(std::string_view Text) {
  std::u32string Characters;
  for (size_t At = 0; At < Text.size();) {
    const auto Lead = static_cast<unsigned char>(Text[At]);
    int Length = 0;
    char32_t Character = 0;
    char32_t Lowest = 0;
    if (Lead < 0x80) {
      Length = 1, Character = Lead;
    } else if ((Lead & 0xE0) == 0xC0) {
      Length = 2, Character = Lead & 0x1F, Lowest = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
      Length = 3, Character = Lead & 0x0F, Lowest = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
      Length = 4, Character = Lead & 0x07, Lowest = 0x10000;
    } else {
      return std::nullopt;
    }
    if (At + Length > Text.size()) return std::nullopt;
    for (int Index = 1; Index < Length; ++Index) {
      const auto Next = static_cast<unsigned char>(Text[At + Index]);
      if ((Next & 0xC0) != 0x80) return std::nullopt;
      Character = (Character << 6) | (Next & 0x3F);
    }
    if (Character < Lowest || Character > 0x10FFFF || (Character >= 0xD800 && Character < 0xE000))
      return std::nullopt;
    Characters.push_back(Character);
    At += Length;
  }
  return Characters;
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

  // The log entry holds the text as UTF-8, one character per byte.
  const std::optional<std::u32string> Shown = DecodedUtf8(BytesAsText(Logged));
  Require(Shown.has_value(), "the log entry is valid UTF-8");
  Require(Shown->size() == Logged.size(), "one character per byte");
  Require(BytesFromDisplay(*Shown) == Logged, "the shown text gives back its bytes");
  return 0;
}
