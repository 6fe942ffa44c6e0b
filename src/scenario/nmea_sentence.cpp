/*
 * Builds, checks and reads NMEA 0183 sentences as text. WireSentence adds the XOR checksum of the
 * body and CR LF, and SentenceFault checks a sentence written by hand. WithInvertedChecksums
 * rewrites a whole message line by line with each checksum XOR FF. SentenceField, SentenceUtcTime
 * and MessageTimeAndDate pick fields out of sentences. NoFixMessage turns the time and date they
 * find into a no-fix GGA and RMC.
 */
#include "scenario/nmea_sentence.h"

namespace {

bool IsHexDigit(char Byte) {
  return (Byte >= '0' && Byte <= '9') || (Byte >= 'A' && Byte <= 'F') ||
         (Byte >= 'a' && Byte <= 'f');
}

bool IsPrintableAscii(char Byte) {
  return Byte >= 0x20 && Byte <= 0x7E;
}

// The bytes after "$" or "!" and before "*" (or the end).
std::string_view SentenceBody(std::string_view Sentence) {
  if (Sentence.empty()) return Sentence;
  // Skips the first byte whatever it is; callers check it is "$" or "!".
  std::string_view Body = Sentence.substr(1);
  // With no "*", find returns npos and substr keeps the whole rest.
  return Body.substr(0, Body.find('*'));
}

std::string_view WithoutLineEnd(std::string_view Line) {
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.remove_suffix(1);
  return Line;
}

}  // namespace

// XOR of every body byte; the body "A" alone gives 0x41.
uint8_t NmeaChecksum(std::string_view Body) {
  uint8_t Sum = 0;
  for (char Byte : Body) Sum ^= static_cast<uint8_t>(Byte);
  return Sum;
}

std::string HexByte(uint8_t Value) {
  constexpr std::string_view Digits = "0123456789ABCDEF";
  // High nibble then low nibble, upper case: 0x4F gives "4F".
  return {Digits[Value >> 4], Digits[Value & 15u]};
}

// Looks only at the last three bytes, so a sentence still ending in CR LF counts as having no
// checksum.
bool HasWrittenChecksum(std::string_view Sentence) {
  const std::size_t Size = Sentence.size();
  return Size >= 3 && Sentence[Size - 3] == '*' && IsHexDigit(Sentence[Size - 2]) &&
         IsHexDigit(Sentence[Size - 1]);
}

// Checks run in order and the first fault found is returned with the byte position it concerns.
std::optional<TSentenceFault> SentenceFault(std::string_view Sentence) {
  if (Sentence.empty()) return TSentenceFault{0, "empty sentence"};
  if (Sentence.front() != '$' && Sentence.front() != '!')
    return TSentenceFault{0, "a sentence starts with \"$\" or \"!\""};
  for (std::size_t At = 0; At < Sentence.size(); ++At) {
    if (!IsPrintableAscii(Sentence[At]))
      return TSentenceFault{At, "a sentence is printable ASCII (bytes 32 to 126)"};
  }
  // Runs after the printable check, and points at the first byte past the limit.
  if (Sentence.size() > MaxSentenceBytes)
    return TSentenceFault{MaxSentenceBytes, "a sentence is at most 200 bytes long"};
  const std::size_t Star = Sentence.find('*');
  // The only "*" allowed is the one three bytes from the end followed by two hex digits; a second
  // "*" earlier fails here.
  if (Star != std::string_view::npos &&
      (Star + 3 != Sentence.size() || !HasWrittenChecksum(Sentence)))
    return TSentenceFault{Star, "\"*\" only starts a two-digit hexadecimal checksum at the end"};
  // "$" alone or "$*00" leaves an empty body.
  if (SentenceBody(Sentence).empty()) return TSentenceFault{1, "a sentence has a body"};
  return std::nullopt;
}

std::string WireSentence(std::string_view Sentence) {
  std::string Wire(Sentence);
  // A sentence that already carries a checksum keeps it as written, even a wrong one.
  if (!HasWrittenChecksum(Sentence)) Wire += "*" + HexByte(NmeaChecksum(SentenceBody(Sentence)));
  Wire += "\r\n";
  return Wire;
}

std::string WithInvertedChecksums(std::string_view Message) {
  std::string Result;
  while (!Message.empty()) {
    const std::size_t End = Message.find('\n');
    const std::string_view Line =
        WithoutLineEnd(Message.substr(0, End == std::string_view::npos ? End : End + 1));
    Message.remove_prefix(End == std::string_view::npos ? Message.size() : End + 1);
    // Blank lines, including the one after a final LF, are dropped.
    if (Line.empty()) continue;
    const std::string_view Body = SentenceBody(Line);
    // Keeps the start byte, then the body; any old checksum falls away because the body stops at
    // "*".
    Result += Line.substr(0, 1);
    Result += Body;
    // A checksum of 0x4F is written "B0".
    Result += "*" + HexByte(NmeaChecksum(Body) ^ 0xFFu) + "\r\n";
  }
  return Result;
}

std::optional<std::string_view> SentenceField(std::string_view Sentence, std::size_t Index) {
  std::string_view Rest = SentenceBody(WithoutLineEnd(Sentence));
  // Field 0 is the address: for "$GPGGA,123519.00,..." field 1 is "123519.00".
  for (std::size_t Field = 0;; ++Field) {
    const std::size_t Comma = Rest.find(',');
    // An empty field between two commas comes back as an empty view, not nullopt.
    if (Field == Index) return Rest.substr(0, Comma);
    // Past the last field there is nothing to return.
    if (Comma == std::string_view::npos) return std::nullopt;
    Rest.remove_prefix(Comma + 1);
  }
}

std::optional<std::string_view> SentenceUtcTime(std::string_view Sentence) {
  if (Sentence.empty() || Sentence.front() != '$') return std::nullopt;
  const std::optional<std::string_view> Address = SentenceField(Sentence, 0);
  // Five characters: two of talker and three of type, so "GPGGA" and "GNRMC" pass.
  if (!Address || Address->size() != 5) return std::nullopt;
  const std::string_view Type = Address->substr(2);
  std::size_t Index = 0;
  if (Type == "GGA" || Type == "RMC" || Type == "GNS" || Type == "ZDA") {
    Index = 1;
  } else if (Type == "GLL") {
    // GLL writes its time after latitude, hemisphere, longitude and hemisphere.
    Index = 5;
  } else {
    return std::nullopt;
  }
  const std::optional<std::string_view> Time = SentenceField(Sentence, Index);
  // A present but empty time field, as some receivers write before their clock is set, counts as
  // no time.
  if (!Time || Time->empty()) return std::nullopt;
  return Time;
}

TMessageTime MessageTimeAndDate(std::string_view Message) {
  TMessageTime Found;
  // Stops once both are found, so the earliest time and the earliest date in the message win.
  while (!Message.empty() && (Found.Time.empty() || Found.Date.empty())) {
    const std::size_t End = Message.find('\n');
    const std::string_view Line = WithoutLineEnd(Message.substr(0, End));
    Message.remove_prefix(End == std::string_view::npos ? Message.size() : End + 1);
    if (Found.Time.empty()) {
      if (const auto Time = SentenceUtcTime(Line)) Found.Time = std::string(*Time);
    }
    // Once a date is held, or the line is no "$" sentence, only the time search above applies.
    if (!Found.Date.empty() || Line.empty() || Line.front() != '$') continue;
    const std::optional<std::string_view> Address = SentenceField(Line, 0);
    if (!Address || Address->size() != 5) continue;
    if (Address->substr(2) == "RMC") {
      // RMC's date is field 9, already written as ddmmyy.
      if (const auto Date = SentenceField(Line, 9)) Found.Date = std::string(*Date);
    } else if (Address->substr(2) == "ZDA") {
      const auto Day = SentenceField(Line, 2);
      const auto Month = SentenceField(Line, 3);
      const auto Year = SentenceField(Line, 4);
      // ZDA's day, month and year become ddmmyy: 31, 12, 2026 gives "311226".
      if (Day && Month && Year && Year->size() >= 2)
        Found.Date =
            std::string(*Day) + std::string(*Month) + std::string(Year->substr(Year->size() - 2));
    }
  }
  return Found;
}

// Always under the GP talker; an empty time or date leaves its field empty.
std::string NoFixMessage(const TMessageTime& Time) {
  return WireSentence("$GPGGA," + Time.Time + ",,,,,0,00,,,M,,M,,") +
         WireSentence("$GPRMC," + Time.Time + ",V,,,,,,," + Time.Date + ",,,N");
}
