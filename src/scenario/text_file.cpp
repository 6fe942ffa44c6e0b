/*
 * Reads a scenario's text file whole and checks it, giving every failure as a one-line message
 * that names the file. ReadTextFile refuses folders and files that cannot be opened, then reads
 * the bytes in pieces and hands them to TextFault. TextFault checks the size before the encoding.
 * When the encoding fails, PlaceOfOffset turns the offset of the first bad byte into a line and
 * column, and PlacedError writes them into the message.
 */
#include "scenario/text_file.h"

#include <fstream>
#include <system_error>

std::string PathText(const std::filesystem::path& File) {
  const std::u8string Text = File.u8string();
  return std::string(Text.begin(), Text.end());
}

std::string PlacedError(const std::filesystem::path& File, std::optional<uint32_t> Line,
                        std::optional<uint32_t> Column, std::string_view What) {
  std::string Message = PathText(File);
  if (Line) Message += ":" + std::to_string(*Line);
  // A column is written only together with a line; a column given without a line is left out.
  if (Line && Column) Message += ":" + std::to_string(*Column);
  Message += ": ";
  // One line whatever the text quoted in it: control characters are escaped.
  for (char Byte : What) {
    const auto Code = static_cast<unsigned char>(Byte);
    // Printable ASCII and every byte from 0x80 up, which are the pieces of UTF-8 characters, are
    // copied as they are. DEL and the other control bytes are escaped, so a tab (0x09) becomes
    // "\x09".
    if (Code >= 0x20 && Code != 0x7F) {
      Message += Byte;
    } else if (Byte == '\n') {
      Message += "\\n";
    } else {
      constexpr std::string_view Digits = "0123456789ABCDEF";
      Message += "\\x";
      Message += Digits[Code >> 4];
      Message += Digits[Code & 15u];
    }
  }
  return Message;
}

namespace {

bool IsContinuationByte(char Byte) {
  return (static_cast<unsigned char>(Byte) & 0xC0) == 0x80;
}

}  // namespace

TTextPlace PlaceOfOffset(std::string_view Text, std::size_t Offset) {
  TTextPlace Place;
  for (std::size_t At = 0; At < Offset && At < Text.size(); ++At) {
    if (Text[At] == '\n') {
      ++Place.Line;
      Place.Column = 1;
    } else if (!IsContinuationByte(Text[At])) {
      ++Place.Column;
    }
  }
  return Place;
}

std::optional<std::size_t> FirstNonUtf8Byte(std::string_view Text) {
  for (std::size_t At = 0; At < Text.size();) {
    const auto Lead = static_cast<unsigned char>(Text[At]);
    std::size_t Length = 0;
    char32_t Character = 0;
    char32_t Lowest = 0;
    if (Lead < 0x80) {
      ++At;
      continue;
    } else if ((Lead & 0xE0) == 0xC0) {
      Length = 2, Character = Lead & 0x1F, Lowest = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
      Length = 3, Character = Lead & 0x0F, Lowest = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
      Length = 4, Character = Lead & 0x07, Lowest = 0x10000;
    } else {
      // The byte is a lone continuation byte or a lead from 0xF8 up.
      return At;
    }
    // The sequence is cut short by the end of the text.
    if (At + Length > Text.size()) return At;
    for (std::size_t Index = 1; Index < Length; ++Index) {
      if (!IsContinuationByte(Text[At + Index])) return At;
      Character = (Character << 6) | (static_cast<unsigned char>(Text[At + Index]) & 0x3F);
    }
    // For example, C0 80 decodes to 0, which is below Lowest (0x80). That is an overlong form, so
    // the offset of its lead byte is returned.
    if (Character < Lowest || Character > 0x10FFFF || (Character >= 0xD800 && Character < 0xE000))
      return At;
    At += Length;
  }
  return std::nullopt;
}

std::string TextFault(std::string_view Text, const std::filesystem::path& File) {
  // The size is checked first, so text that is too large is never scanned.
  if (Text.size() > MaxScenarioFileBytes) return PlacedError(File, {}, {}, "larger than 16 MiB");
  if (const std::optional<std::size_t> Bad = FirstNonUtf8Byte(Text)) {
    const TTextPlace Place = PlaceOfOffset(Text, *Bad);
    return PlacedError(File, Place.Line, Place.Column, "not UTF-8 text");
  }
  return {};
}

TTextFileRead ReadTextFile(const std::filesystem::path& File) {
  TTextFileRead Read;
  std::error_code Error;
  if (std::filesystem::is_directory(File, Error)) {
    Read.Error = PlacedError(File, {}, {}, "is a folder, not a file");
    return Read;
  }
  std::ifstream Stream(File, std::ios::binary);
  if (!Stream) {
    Read.Error = PlacedError(
        File, {}, {}, std::filesystem::exists(File, Error) ? "cannot be read" : "no such file");
    return Read;
  }
  // Read in pieces and stop once past the limit, so that a larger file is
  // told apart without reading it all.
  std::string Text;
  char Piece[65536];
  // Reading stops once Text passes the limit. Text may then hold up to one piece (64 KiB) more
  // than the limit, and TextFault refuses it. A file of exactly 16 MiB fills Text to the limit,
  // the next read returns 0 bytes, and the file is accepted.
  while (Text.size() <= MaxScenarioFileBytes && Stream.read(Piece, sizeof Piece).gcount() > 0) {
    Text.append(Piece, static_cast<std::size_t>(Stream.gcount()));
  }
  // Only bad() counts as an error, because eof and fail are both set by the last short read at the
  // end of the file.
  if (Stream.bad()) {
    Read.Error = PlacedError(File, {}, {}, "cannot be read");
    return Read;
  }
  Read.Error = TextFault(Text, File);
  // On any error Text stays empty.
  if (Read.Error.empty()) Read.Text = std::move(Text);
  return Read;
}
