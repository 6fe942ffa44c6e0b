/*
 * Maps each 8-bit byte to exactly one display character and back, and encodes characters as UTF-8.
 * DisplayChar holds the one mapping: DisplayText applies it byte by byte, and BytesAsText passes
 * that result through Utf8 for list-box entries. BytesFromDisplay inverts DisplayChar for text the
 * operator types, and LabelLines splits a label caption at CR LF.
 */
#include "toolkit/controls_text.h"

#include <array>

namespace {

// Windows code page 1252 for the bytes 0x80-0x9F; 0 marks the five bytes it
// leaves unassigned, which keep their ISO 8859-1 code point.
constexpr std::array<char32_t, 32> Cp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr char32_t ControlPictures = 0x2400;
constexpr char32_t DeletePicture = 0x2421;

}  // namespace

// The ranges are tested in order. For example, byte 0x0A gives 0x2400 + 0x0A = U+240A, and a byte
// whose table entry is zero comes back unchanged.
char32_t DisplayChar(unsigned char Byte) {
  if (Byte < 0x20) return ControlPictures + Byte;
  if (Byte == 0x7F) return DeletePicture;
  if (Byte >= 0x80 && Byte < 0xA0) {
    char32_t Mapped = Cp1252High[Byte - 0x80];
    return Mapped != 0 ? Mapped : char32_t{Byte};
  }
  return Byte;
}

std::u32string DisplayText(std::string_view Bytes) {
  std::u32string Result;
  Result.reserve(Bytes.size());
  for (char Byte : Bytes) Result.push_back(DisplayChar(static_cast<unsigned char>(Byte)));
  return Result;
}

// Picks the number of units by the size of the code point: one below 0x80, two below 0x800, three
// below 0x10000, four above that. For U+240A this gives 0xE0|2 = E2, then 0x80|(0x90&0x3F) = 90,
// then 0x80|0x0A = 8A.
std::string Utf8(std::u32string_view Characters) {
  std::string Text;
  Text.reserve(Characters.size());
  for (const char32_t Character : Characters) {
    const auto Unit = [&Text](char32_t Bits) { Text.push_back(static_cast<char>(Bits)); };
    if (Character < 0x80) {
      Unit(Character);
    } else if (Character < 0x800) {
      Unit(0xC0 | (Character >> 6));
      Unit(0x80 | (Character & 0x3F));
    } else if (Character < 0x10000) {
      Unit(0xE0 | (Character >> 12));
      Unit(0x80 | ((Character >> 6) & 0x3F));
      Unit(0x80 | (Character & 0x3F));
    } else {
      Unit(0xF0 | (Character >> 18));
      Unit(0x80 | ((Character >> 12) & 0x3F));
      Unit(0x80 | ((Character >> 6) & 0x3F));
      Unit(0x80 | (Character & 0x3F));
    }
  }
  return Text;
}

std::string BytesAsText(std::string_view Bytes) {
  return Utf8(DisplayText(Bytes));
}

std::string BytesFromDisplay(std::u32string_view Characters) {
  std::string Result;
  Result.reserve(Characters.size());
  for (char32_t Character : Characters) {
    char Byte = '?';
    // A character below 0x100 maps to its own byte only when DisplayChar shows that byte as
    // itself. A raw U+000A does not, because byte 0x0A is shown as U+240A, so it goes on to the
    // tests that follow.
    if (Character < 0x100 && DisplayChar(static_cast<unsigned char>(Character)) == Character) {
      Byte = static_cast<char>(Character);
    } else if (Character >= ControlPictures && Character < ControlPictures + 0x20) {
      Byte = static_cast<char>(Character - ControlPictures);
    } else if (Character == DeletePicture) {
      Byte = 0x7F;
    } else {
      for (unsigned Index = 0; Index < Cp1252High.size(); ++Index) {
        if (Cp1252High[Index] == Character) Byte = static_cast<char>(0x80 + Index);
      }
    }
    Result.push_back(Byte);
  }
  return Result;
}

// Only the two-byte pair breaks a line; a lone CR or LF stays inside the line. "A\r\nB" gives "A"
// and "B", an empty caption gives one empty line, and a trailing CR LF gives a final empty line.
std::vector<std::string> LabelLines(std::string_view Caption) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (;;) {
    size_t Break = Caption.find("\r\n", Start);
    if (Break == std::string_view::npos) break;
    Lines.emplace_back(Caption.substr(Start, Break - Start));
    Start = Break + 2;
  }
  Lines.emplace_back(Caption.substr(Start));
  return Lines;
}
