#include "scenario/replay_log.h"

#include <optional>

#include "scenario/nmea_sentence.h"
#include "scenario/text_file.h"

namespace {

bool IsBlankLine(std::string_view Line) {
  return Line.find_first_not_of(" \t") == std::string_view::npos;
}

// A time field as milliseconds of the day when it reads hhmmss[.s...], so
// that "120000.50" and "120000.500" are one time; any other text compares as
// it is.
struct TEpochTime {
  std::optional<long long> Milliseconds;
  std::string Text;
  bool operator==(const TEpochTime&) const = default;
};

TEpochTime EpochTime(std::string_view Field) {
  TEpochTime Time{std::nullopt, std::string(Field)};
  if (Field.size() < 6) return Time;
  long long Value = 0;
  for (std::size_t At = 0; At < 6; ++At) {
    if (Field[At] < '0' || Field[At] > '9') return Time;
    Value = Value * 10 + (Field[At] - '0');
  }
  long long Fraction = 0;
  if (Field.size() > 6) {
    if (Field[6] != '.') return Time;
    long long Scale = 1000;
    for (std::size_t At = 7; At < Field.size(); ++At) {
      if (Field[At] < '0' || Field[At] > '9') return Time;
      Scale /= 10;
      Fraction += (Field[At] - '0') * Scale;
    }
  }
  const long long Seconds = Value / 10000 * 3600 + Value / 100 % 100 * 60 + Value % 100;
  Time.Milliseconds = Seconds * 1000 + Fraction;
  Time.Text.clear();
  return Time;
}

}  // namespace

TReplayLogRead ParseReplayLog(std::string_view Text, const std::filesystem::path& File) {
  TReplayLogRead Read;
  Read.Error = TextFault(Text, File);
  if (!Read.Error.empty()) return Read;

  std::optional<TEpochTime> CurrentTime;
  std::string Current;
  uint32_t LineNumber = 0;
  while (!Text.empty()) {
    ++LineNumber;
    const std::size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (IsBlankLine(Line) || Line.front() == '#') continue;
    if (const std::optional<TSentenceFault> Fault = SentenceFault(Line)) {
      const TTextPlace Place = PlaceOfOffset(Line, Fault->Offset);
      Read.Error = PlacedError(File, LineNumber, Place.Column, Fault->What);
      Read.Epochs.clear();
      return Read;
    }
    if (const std::optional<std::string_view> Field = SentenceUtcTime(Line)) {
      const TEpochTime Time = EpochTime(*Field);
      if (CurrentTime && *CurrentTime != Time) {
        Read.Epochs.push_back(std::move(Current));
        Current.clear();
      }
      CurrentTime = Time;
    }
    Current.append(Line);
    Current.append("\r\n");
  }
  if (!Current.empty()) Read.Epochs.push_back(std::move(Current));
  if (Read.Epochs.empty()) Read.Error = PlacedError(File, {}, {}, "the log holds no sentence");
  return Read;
}

TReplayLogRead ReadReplayLog(const std::filesystem::path& File) {
  TTextFileRead Text = ReadTextFile(File);
  if (!Text.Error.empty()) return {{}, std::move(Text.Error)};
  return ParseReplayLog(Text.Text, File);
}
