#include "emulation/line_handling.h"

#include "emulation/query_replies.h"

namespace {

// Compared as unsigned: bytes from 128 up are text, not blanks.
bool IsBlankOrControl(char Byte) {
  return static_cast<unsigned char>(Byte) <= 32;
}

std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() && IsBlankOrControl(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlankOrControl(Text.back())) Text.remove_suffix(1);
  return Text;
}

// The trim comes first, so blanks just before the "*" stay part of the text.
std::string_view CutBeforeChecksum(std::string_view Text) {
  return Text.substr(0, Text.find('*'));
}

}  // namespace

TLineResponse HandleReceivedLine(std::string_view Line) {
  TLineResponse Response;
  const std::string_view Text = CutBeforeChecksum(Trimmed(Line));
  Response.LoggedText = std::string(Text);
  for (const TQueryReply& Row : QueryReplies) {
    if (Row.Query == Text) {
      Response.Reply = &Row.Reply;
      break;
    }
  }
  return Response;
}
