/*
 * Escapes strings into JSON bodies. JsonBytes treats each byte's value as a code point. JsonText
 * walks its input one well-formed UTF-8 sequence at a time: single bytes are escaped, longer
 * sequences are copied as they stand, and each bad byte becomes U+FFFD.
 */
#include "console/session/utf8_text.h"

#include <cstdint>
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
  Out += Utf8(std::u32string_view(&Character, 1));
}

// The length of the well-formed UTF-8 sequence at the start of Text, or 0.
size_t Utf8SequenceLength(std::string_view Text) {
  // The cast to uint8_t keeps the range checks from going wrong on a signed char; Text must not be
  // empty.
  const auto Byte = [&Text](size_t Index) { return static_cast<uint8_t>(Text[Index]); };
  const uint8_t Lead = Byte(0);
  if (Lead < 0x80) return 1;
  size_t Length = 0;
  uint8_t Low = 0x80;
  uint8_t High = 0xBF;  // the range of the second byte
  // C0, C1 and F5 to FF never lead a well-formed sequence, and stray continuation bytes 80 to BF
  // fall to the else as well.
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0) Low = 0xA0;   // no overlong forms
    if (Lead == 0xED) High = 0x9F;  // no surrogates
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A truncated sequence such as E2 82 has Length 3 against a size of 2, so it yields 0.
  if (Text.size() < Length || Byte(1) < Low || Byte(1) > High) return 0;
  for (size_t Index = 2; Index < Length; ++Index) {
    if (Byte(Index) < 0x80 || Byte(Index) > 0xBF) return 0;
  }
  return Length;
}

}  // namespace

std::string JsonBytes(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size() + 8);
  for (char Byte : Bytes) AppendJsonCharacter(Out, static_cast<unsigned char>(Byte));
  return Out;
}

std::string JsonText(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size() + 8);
  while (!Text.empty()) {
    const size_t Length = Utf8SequenceLength(Text);
    if (Length == 0) {
      // Only the first byte is replaced; the rest are scanned again, so E2 82 gives two U+FFFD.
      Out += "\xEF\xBF\xBD";  // U+FFFD
      Text.remove_prefix(1);
    } else if (Length == 1) {
      AppendJsonCharacter(Out, static_cast<unsigned char>(Text[0]));
      Text.remove_prefix(1);
    } else {
      Out.append(Text.substr(0, Length));
      Text.remove_prefix(Length);
    }
  }
  return Out;
}
