/*
 * Splits a replay log into epochs of CR LF–ended sentences. Blank lines and lines starting with
 * '#' are skipped. Every other line must pass SentenceFault, and the first one that fails ends the
 * read with its line and column and no epochs. A new epoch starts when a sentence's UTC time
 * differs from the previous one seen; sentences without a time join the current epoch.
 */
#include "scenario/replay_log.h"

#include <optional>

#include "scenario/nmea_sentence.h"
#include "scenario/text_file.h"

namespace {

bool IsBlankLine(std::string_view Line) {
  return Line.find_first_not_of(" \t") == std::string_view::npos;
}

// A time field as the time it writes when it reads hhmmss[.s...]: its
// digits with the fraction's trailing zeros left out, so that "120000.50"
// and "120000.500" are one time and "120000.0001" another, however many
// digits a log writes. Any other text compares as it is.
struct TEpochTime {
  bool IsTime = false;
  std::string Text;
  bool operator==(const TEpochTime&) const = default;
};

bool AllDigits(std::string_view Text) {
  return Text.find_first_not_of("0123456789") == std::string_view::npos;
}

TEpochTime EpochTime(std::string_view Field) {
  // Examples: "120000.500" and "120000.5" both become "120000.5". "120000" and "120000.000" both
  // become "120000.". "120000." is also a time, with an empty fraction.
  const std::string_view Whole = Field.substr(0, 6);
  const std::string_view Fraction = Field.size() > 7 ? Field.substr(7) : std::string_view();
  const bool IsTime = Field.size() >= 6 && AllDigits(Whole) &&
                      (Field.size() == 6 || (Field[6] == '.' && AllDigits(Fraction)));
  if (!IsTime) return {false, std::string(Field)};
  const size_t Significant = Fraction.find_last_not_of('0');
  return {true, std::string(Whole) + "." +
                    std::string(Fraction.substr(
                        0, Significant == std::string_view::npos ? 0 : Significant + 1))};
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
    // The blank check comes first, so front() is never called on an empty line.
    if (IsBlankLine(Line) || Line.front() == '#') continue;
    if (const std::optional<TSentenceFault> Fault = SentenceFault(Line)) {
      const TTextPlace Place = PlaceOfOffset(Line, Fault->Offset);
      Read.Error = PlacedError(File, LineNumber, Place.Column, Fault->What);
      Read.Epochs.clear();
      return Read;
    }
    if (const std::optional<std::string_view> Field = SentenceUtcTime(Line)) {
      const TEpochTime Time = EpochTime(*Field);
      // Only a change of time closes an epoch. Lines before the first time join the first epoch,
      // and a time seen again after a different one starts a new epoch.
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
  // A log with only blank or comment lines gets an error with no line or column.
  if (Read.Epochs.empty()) Read.Error = PlacedError(File, {}, {}, "the log holds no sentence");
  return Read;
}

TReplayLogRead ReadReplayLog(const std::filesystem::path& File) {
  TTextFileRead Text = ReadTextFile(File);
  // An unreadable file returns its error with no epochs.
  if (!Text.Error.empty()) return {{}, std::move(Text.Error)};
  return ParseReplayLog(Text.Text, File);
}
