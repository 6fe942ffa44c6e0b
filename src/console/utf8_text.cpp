/*
 * Encodes code points as UTF-8 and builds JSON string bodies. DisplayUtf8 and JsonDisplayText
 * first map the bytes through DisplayText, while JsonBytes takes each byte's value as its code
 * point. Both JSON builders escape through AppendJsonCharacter.
 */
#include "console/utf8_text.h"

#include <cstdio>

#include "toolkit/controls_text.h"

namespace {

void AppendJsonCharacter(std::string& Out, char32_t Character) {
  switch (Character) {
    case U'"':
      Out += "\\\"";
      return;
    case U'\\':
      Out += "\\\\";
      return;
    case U'\r':
      Out += "\\r";
      return;
    case U'\n':
      Out += "\\n";
      return;
    case U'\t':
      Out += "\\t";
      return;
    default:
      break;
  }
  if (Character < 0x20 || Character == 0x7F) {
    char Escape[8];
    std::snprintf(Escape, sizeof Escape, "\\u%04x", static_cast<unsigned>(Character));
    Out += Escape;
    return;
  }
  AppendUtf8(Out, Character);
}

}  // namespace

// The number of bytes follows the code point's range; for example 0xE9 is below 0x800, so it
// becomes 0xC0|3 = C3 followed by 0x80|0x29 = A9.
void AppendUtf8(std::string& Out, char32_t Character) {
  const auto Code = static_cast<uint32_t>(Character);
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

std::string DisplayUtf8(std::string_view Bytes) {
  std::string Out;
  // This reserve is only a lower bound, because a character above 0x7F takes two bytes or more.
  Out.reserve(Bytes.size());
  for (char32_t Character : DisplayText(Bytes)) AppendUtf8(Out, Character);
  return Out;
}

std::string JsonBytes(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size() + 8);
  for (char Byte : Bytes) AppendJsonCharacter(Out, static_cast<unsigned char>(Byte));
  return Out;
}

std::string JsonDisplayText(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size() + 8);
  for (char32_t Character : DisplayText(Bytes)) AppendJsonCharacter(Out, Character);
  return Out;
}
