/*
 * Reads GPS almanacs in YUMA or SEM text into TAlmanacEntry values and checks each field against a
 * range. ParseAlmanac splits the text into numbered, printable lines, picks the format from the
 * first line that is not blank, and hands all lines to ParseYuma or ParseSem. Both readers stop at
 * the first problem by throwing TAlmanacError with a line and column. ParseAlmanac catches it and
 * turns it into a placed error text with no entries. Within one parse a TPrnRegister refuses a PRN
 * given twice. SEM angles in semicircles are multiplied by π, so both formats yield radians.
 */
#include "scenario/almanac_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

#include "scenario/text_file.h"

namespace {

constexpr double Pi = std::numbers::pi;

struct TAlmanacError {
  uint32_t Line = 0;  // 0: no place
  uint32_t Column = 0;
  std::string What;
};

// Throwing ends the whole parse at the first problem; only ParseAlmanac catches TAlmanacError.
[[noreturn]] void Fail(uint32_t Line, uint32_t Column, std::string What) {
  throw TAlmanacError{Line, Column, std::move(What)};
}

struct TLine {
  std::string_view Text;
  uint32_t Number = 0;
};

// A piece of a line and its column (from 1).
struct TToken {
  std::string_view Text;
  uint32_t Column = 0;
};

bool IsBlank(char Byte) {
  return Byte == ' ' || Byte == '\t';
}

// Lines are numbered from 1, and a last line without LF still counts. Text ending in LF adds no
// empty line: "a\nb" gives two lines, "a\n" gives one.
std::vector<TLine> LinesOf(std::string_view Text) {
  std::vector<TLine> Lines;
  uint32_t Number = 0;
  while (!Text.empty()) {
    ++Number;
    const std::size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    // Only one CR just before the LF is taken off. A CR elsewhere in the line fails the printable
    // check below.
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    for (std::size_t At = 0; At < Line.size(); ++At) {
      const auto Byte = static_cast<unsigned char>(Line[At]);
      // Tabs pass; other control bytes, DEL and every byte above 0x7E are refused, placed at their
      // 1-based column.
      if ((Byte < 0x20 && Byte != '\t') || Byte > 0x7E)
        Fail(Number, static_cast<uint32_t>(At + 1), "an almanac is printable ASCII text");
    }
    Lines.push_back({Line, Number});
  }
  return Lines;
}

bool IsBlankLine(std::string_view Line) {
  return std::all_of(Line.begin(), Line.end(), IsBlank);
}

// Splits on runs of spaces and tabs. Columns are 1-based within the view passed in, so callers
// that pass a part of a line must shift them.
std::vector<TToken> TokensOf(std::string_view Line) {
  std::vector<TToken> Tokens;
  std::size_t At = 0;
  while (At < Line.size()) {
    while (At < Line.size() && IsBlank(Line[At])) ++At;
    const std::size_t Start = At;
    while (At < Line.size() && !IsBlank(Line[At])) ++At;
    if (At > Start)
      Tokens.push_back({Line.substr(Start, At - Start), static_cast<uint32_t>(Start + 1)});
  }
  return Tokens;
}

// Error texts show at most 40 characters of the token, with "..." when it was cut.
std::string Quoted(std::string_view Text) {
  constexpr std::size_t Longest = 40;
  return "\"" + std::string(Text.substr(0, Longest)) + (Text.size() > Longest ? "...\"" : "\"");
}

// The whole token must be consumed, and fixed and exponent forms are both taken: "+1.5e-3" gives
// 0.0015, while "1.5x" gives nothing. Infinities and NaN that from_chars can parse are refused by
// the isfinite test.
std::optional<double> NumberOf(std::string_view Text) {
  // from_chars takes no plus sign; one is allowed here.
  if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
  double Value = 0;
  const auto [End, Error] =
      std::from_chars(Text.data(), Text.data() + Text.size(), Value, std::chars_format::general);
  if (Error != std::errc() || End != Text.data() + Text.size() || !std::isfinite(Value))
    return std::nullopt;
  return Value;
}

double NumberIn(const TLine& Line, const TToken& Token, std::string_view Name, double Lowest,
                double Highest) {
  const std::optional<double> Value = NumberOf(Token.Text);
  if (!Value)
    Fail(Line.Number, Token.Column,
         std::string(Name) + ": " + Quoted(Token.Text) + " is not a number");
  // Both bounds are inclusive: an eccentricity of 0.1 passes, 0.10001 fails.
  if (!(*Value >= Lowest && *Value <= Highest)) {
    char Range[80];
    std::snprintf(Range, sizeof Range, " must be %g to %g, not ", Lowest, Highest);
    Fail(Line.Number, Token.Column, std::string(Name) + Range + std::string(Token.Text));
  }
  return *Value;
}

// Splits two failures: no digits, or text after them ("12.0" stops at the dot), is "not a whole
// number". A number too large for int (result_out_of_range) or outside Lowest..Highest gets the
// range message instead.
int IntegerIn(const TLine& Line, const TToken& Token, std::string_view Name, int Lowest,
              int Highest) {
  std::string_view Digits = Token.Text;
  if (!Digits.empty() && Digits.front() == '+') Digits.remove_prefix(1);
  int Value = 0;
  const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
  if (Digits.empty() || Error == std::errc::invalid_argument ||
      End != Digits.data() + Digits.size())
    Fail(Line.Number, Token.Column,
         std::string(Name) + ": " + Quoted(Token.Text) + " is not a whole number");
  if (Error != std::errc() || Value < Lowest || Value > Highest)
    Fail(Line.Number, Token.Column,
         std::string(Name) + " must be " + std::to_string(Lowest) + " to " +
             std::to_string(Highest) + ", not " + std::string(Token.Text));
  return Value;
}

// The checks both formats share, in the units of a YUMA file.
constexpr double LargestAngleRad = 2 * Pi;
constexpr double LargestRateRadS = 1e-6;

// PRNs seen so far and where.
class TPrnRegister {
 public:
  // Prn must already be checked to lie within 1 to 32, as every caller does through IntegerIn,
  // because it indexes FirstLine directly. A stored 0 means not seen yet, which works because line
  // numbers start at 1.
  void Add(int Prn, const TLine& Line, const TToken& Token) {
    uint32_t& First = FirstLine[static_cast<std::size_t>(Prn)];
    if (First != 0)
      Fail(Line.Number, Token.Column,
           "PRN " + std::to_string(Prn) + " is given twice (first on line " +
               std::to_string(First) + ")");
    First = Line.Number;
  }

 private:
  // 33 slots so that PRN 32 fits; slot 0 is never used.
  std::array<uint32_t, 33> FirstLine{};
};

// A week of 1024 or more is taken as a full week number, and a smaller one as modulo 1024: 2300
// sets FullWeek, 276 does not.
void SetWeek(TAlmanacEntry& Entry, int Week) {
  Entry.Week = Week;
  Entry.FullWeek = Week >= 1024;
}

// --- YUMA ---------------------------------------------------------------

enum class TYumaField {
  // Each field's value is its index in YumaLabels and in ParseYuma's Seen array; Count gives their
  // size.
  Id,
  Health,
  Eccentricity,
  Toa,
  Inclination,
  Rate,
  SqrtA,
  RightAscension,
  Perigee,
  MeanAnomaly,
  Af0,
  Af1,
  Week,
  Count
};

struct TYumaLabel {
  std::string_view Label;  // lower case, blanks taken out
  std::string_view Name;   // as the files write it
};

// The order must match TYumaField, since YumaFieldOf turns an index straight into the enum.
constexpr std::array<TYumaLabel, static_cast<std::size_t>(TYumaField::Count)> YumaLabels{{
    {"id", "ID"},
    {"health", "Health"},
    {"eccentricity", "Eccentricity"},
    {"timeofapplicability(s)", "Time of Applicability(s)"},
    {"orbitalinclination(rad)", "Orbital Inclination(rad)"},
    {"rateofrightascen(r/s)", "Rate of Right Ascen(r/s)"},
    {"sqrt(a)(m1/2)", "SQRT(A)  (m 1/2)"},
    {"rightascenatweek(rad)", "Right Ascen at Week(rad)"},
    {"argumentofperigee(rad)", "Argument of Perigee(rad)"},
    {"meananom(rad)", "Mean Anom(rad)"},
    {"af0(s)", "Af0(s)"},
    {"af1(s/s)", "Af1(s/s)"},
    {"week", "week"},
}};

// Drops spaces and tabs and lower-cases ASCII letters, then needs an exact match. "SQRT(A)  (m
// 1/2)" becomes "sqrt(a)(m1/2)" and matches.
std::optional<TYumaField> YumaFieldOf(std::string_view Label) {
  std::string Key;
  for (char Byte : Label) {
    if (IsBlank(Byte)) continue;
    Key += static_cast<char>(Byte >= 'A' && Byte <= 'Z' ? Byte - 'A' + 'a' : Byte);
  }
  for (std::size_t Index = 0; Index < YumaLabels.size(); ++Index) {
    if (YumaLabels[Index].Label == Key) return static_cast<TYumaField>(Index);
  }
  return std::nullopt;
}

void SetYumaField(TAlmanacEntry& Entry, TYumaField Field, const TLine& Line, const TToken& Value,
                  TPrnRegister& Prns) {
  // Error texts use the label as the files write it.
  const std::string_view Name = YumaLabels[static_cast<std::size_t>(Field)].Name;
  switch (Field) {
    case TYumaField::Id:
      Entry.Number = IntegerIn(Line, Value, Name, 1, 32);
      Prns.Add(Entry.Number, Line, Value);
      break;
    case TYumaField::Health:
      Entry.Health = IntegerIn(Line, Value, Name, 0, 255);
      break;
    case TYumaField::Eccentricity:
      Entry.Eccentricity = NumberIn(Line, Value, Name, 0, 0.1);
      break;
    case TYumaField::Toa:
      Entry.ToaS = NumberIn(Line, Value, Name, 0, SecondsPerWeek);
      // NumberIn lets the upper bound itself through, so this refuses exactly 604800: a time of
      // applicability must fall within one week.
      if (Entry.ToaS >= SecondsPerWeek)
        Fail(Line.Number, Value.Column, std::string(Name) + " must be below 604800");
      break;
    case TYumaField::Inclination:
      Entry.InclinationRad = NumberIn(Line, Value, Name, 0, Pi);
      break;
    case TYumaField::Rate:
      Entry.RateOfRightAscensionRadS =
          NumberIn(Line, Value, Name, -LargestRateRadS, LargestRateRadS);
      break;
    case TYumaField::SqrtA:
      Entry.SqrtSemiMajorAxisSqrtM = NumberIn(Line, Value, Name, 4000, 8000);
      break;
    case TYumaField::RightAscension:
      Entry.RightAscensionAtWeekRad =
          NumberIn(Line, Value, Name, -LargestAngleRad, LargestAngleRad);
      break;
    case TYumaField::Perigee:
      Entry.ArgumentOfPerigeeRad = NumberIn(Line, Value, Name, -LargestAngleRad, LargestAngleRad);
      break;
    case TYumaField::MeanAnomaly:
      Entry.MeanAnomalyRad = NumberIn(Line, Value, Name, -LargestAngleRad, LargestAngleRad);
      break;
    case TYumaField::Af0:
      Entry.Af0S = NumberIn(Line, Value, Name, -1, 1);
      break;
    case TYumaField::Af1:
      Entry.Af1SS = NumberIn(Line, Value, Name, -1e-6, 1e-6);
      break;
    case TYumaField::Week:
      SetWeek(Entry, IntegerIn(Line, Value, Name, 0, 9999));
      break;
    // YumaFieldOf never yields Count; it is listed so that the switch covers the whole enum.
    case TYumaField::Count:
      break;
  }
}

// A record starts at any line whose first non-blank character is '*', and that line adds a default
// entry that later field lines fill in. For each field Seen holds the line it came on (0 while
// missing). Finish checks Seen when the next header comes and at the end.
std::vector<TAlmanacEntry> ParseYuma(const std::vector<TLine>& Lines) {
  std::vector<TAlmanacEntry> Entries;
  TPrnRegister Prns;
  const TLine* Header = nullptr;
  std::array<uint32_t, static_cast<std::size_t>(TYumaField::Count)> Seen{};
  const auto Finish = [&] {
    // Before the first header there is no record to check.
    if (Header == nullptr) return;
    for (std::size_t Index = 0; Index < Seen.size(); ++Index) {
      if (Seen[Index] == 0)
        Fail(Header->Number, 1,
             "this record has no \"" + std::string(YumaLabels[Index].Name) + ":\" line");
    }
  };
  for (const TLine& Line : Lines) {
    if (IsBlankLine(Line.Text)) continue;
    // Blank lines were skipped above, so a non-blank character exists and First is a valid index.
    const std::size_t First = Line.Text.find_first_not_of(" \t");
    if (Line.Text[First] == '*') {
      Finish();
      Header = &Line;
      Seen = {};
      Entries.emplace_back();
      continue;
    }
    if (Header == nullptr)
      Fail(Line.Number, static_cast<uint32_t>(First + 1),
           "a YUMA record starts with a \"********\" header line");
    // The first colon splits label from value.
    const std::size_t Colon = Line.Text.find(':');
    if (Colon == std::string_view::npos)
      Fail(Line.Number, static_cast<uint32_t>(First + 1), "expected \"LABEL: value\"");
    const std::string_view Label = Line.Text.substr(0, Colon);
    const std::optional<TYumaField> Field = YumaFieldOf(Label);
    if (!Field)
      Fail(Line.Number, static_cast<uint32_t>(First + 1),
           "unknown YUMA label " + Quoted(Label.substr(First)));
    uint32_t& SeenOn = Seen[static_cast<std::size_t>(*Field)];
    if (SeenOn != 0)
      Fail(Line.Number, static_cast<uint32_t>(First + 1),
           "\"" + std::string(YumaLabels[static_cast<std::size_t>(*Field)].Name) +
               ":\" is given twice in this record (first on line " + std::to_string(SeenOn) + ")");
    SeenOn = Line.Number;
    std::vector<TToken> Values = TokensOf(Line.Text.substr(Colon + 1));
    // Shifts columns from the text after the colon to the whole line. For "ID: 05", Colon is 2 and
    // "05" is column 2 of " 05", so 2 + 3 gives column 5.
    for (TToken& Value : Values) Value.Column += static_cast<uint32_t>(Colon + 1);
    if (Values.size() != 1)
      Fail(Line.Number,
           Values.empty() ? static_cast<uint32_t>(Line.Text.size() + 1) : Values[1].Column,
           "\"" + std::string(YumaLabels[static_cast<std::size_t>(*Field)].Name) +
               ":\" takes one value");
    // A header has been seen, so Entries.back() is this record's entry.
    SetYumaField(Entries.back(), *Field, Line, Values[0], Prns);
  }
  // The last record has no following header, so it is checked here.
  Finish();
  return Entries;
}

// --- SEM ----------------------------------------------------------------

// The lines of a SEM file that are not blank, handed out one by one.
class TSemLines {
 public:
  // Keeps a reference, so Lines must outlive the object.
  explicit TSemLines(const std::vector<TLine>& Lines) : FLines(Lines) {}
  // The next line's tokens, Count of them (at least Count with AllowMore).
  std::vector<TToken> Next(std::size_t Count, std::string_view What, bool AllowMore = false) {
    while (FAt < FLines.size() && IsBlankLine(FLines[FAt].Text)) ++FAt;
    // At the end of the file the error is placed just past the end of the last line.
    if (FAt == FLines.size())
      Fail(FLines.back().Number, static_cast<uint32_t>(FLines.back().Text.size() + 1),
           "the file ends where " + std::string(What) + " should follow");
    // Current is the line just consumed; callers read it to place their own errors.
    Current = FLines[FAt++];
    std::vector<TToken> Tokens = TokensOf(Current.Text);
    if (Tokens.size() < Count)
      Fail(Current.Number, static_cast<uint32_t>(Current.Text.size() + 1),
           "expected " + std::string(What));
    if (Tokens.size() > Count && !AllowMore)
      Fail(Current.Number, Tokens[Count].Column,
           "expected " + std::string(What) + " and nothing more");
    return Tokens;
  }
  // The first line not yet handed out that is not blank, if any.
  const TLine* Rest() {
    while (FAt < FLines.size() && IsBlankLine(FLines[FAt].Text)) ++FAt;
    // Skips blank lines so that trailing blank lines do not count as extra text.
    return FAt < FLines.size() ? &FLines[FAt] : nullptr;
  }
  TLine Current;

 private:
  const std::vector<TLine>& FLines;
  std::size_t FAt = 0;
};

// The first line holds the record count (1 to 32) and maybe a name; the second holds the week and
// time of applicability shared by every record. Each record then takes eight non-blank lines: PRN,
// SVN, URA index, three lines of three numbers, health and configuration.
std::vector<TAlmanacEntry> ParseSem(const std::vector<TLine>& Lines) {
  TSemLines Sem(Lines);
  const std::vector<TToken> Title =
      Sem.Next(1, "the number of records and the almanac's name", true);
  // Copied, because the next call replaces Current; the closing check needs this line's number.
  const TLine CountLine = Sem.Current;
  const int Count = IntegerIn(CountLine, Title[0], "the number of records", 1, 32);
  const std::vector<TToken> When = Sem.Next(2, "the week and the time of applicability");
  const int Week = IntegerIn(Sem.Current, When[0], "the week", 0, 9999);
  const double Toa = NumberIn(Sem.Current, When[1], "the time of applicability", 0, SecondsPerWeek);
  if (Toa >= SecondsPerWeek)
    Fail(Sem.Current.Number, When[1].Column, "the time of applicability must be below 604800");

  std::vector<TAlmanacEntry> Entries;
  TPrnRegister Prns;
  // 2 semicircles is 2π rad, the same limit as LargestAngleRad.
  constexpr double LargestSemicircles = 2;
  // The rad/s limit moved into semicircles/s, about 3.18e-7, so that after multiplying by π the
  // check matches YUMA's.
  constexpr double LargestRateSemicirclesS = LargestRateRadS / Pi;
  for (int Record = 0; Record < Count; ++Record) {
    TAlmanacEntry Entry;
    Entry.ToaS = Toa;
    SetWeek(Entry, Week);
    const TToken Prn = Sem.Next(1, "a PRN")[0];
    Entry.Number = IntegerIn(Sem.Current, Prn, "the PRN", 1, 32);
    Prns.Add(Entry.Number, Sem.Current, Prn);
    // SVN and URA index are range-checked but not kept.
    IntegerIn(Sem.Current, Sem.Next(1, "the SVN")[0], "the SVN", 0, 9999);
    IntegerIn(Sem.Current, Sem.Next(1, "the URA index")[0], "the URA index", 0, 9999);
    std::vector<TToken> Numbers =
        Sem.Next(3, "3 numbers: eccentricity, inclination offset, rate of right ascension");
    Entry.Eccentricity = NumberIn(Sem.Current, Numbers[0], "the eccentricity", 0, 0.1);
    // The offset from 0.30 semicircles (54°).
    Entry.InclinationRad =
        (0.3 + NumberIn(Sem.Current, Numbers[1], "the inclination offset", -0.3, 0.7)) * Pi;
    Entry.RateOfRightAscensionRadS =
        NumberIn(Sem.Current, Numbers[2], "the rate of right ascension", -LargestRateSemicirclesS,
                 LargestRateSemicirclesS) *
        Pi;
    Numbers = Sem.Next(3, "3 numbers: sqrt(A), right ascension at week, argument of perigee");
    Entry.SqrtSemiMajorAxisSqrtM = NumberIn(Sem.Current, Numbers[0], "sqrt(A)", 4000, 8000);
    Entry.RightAscensionAtWeekRad = NumberIn(Sem.Current, Numbers[1], "the right ascension at week",
                                             -LargestSemicircles, LargestSemicircles) *
                                    Pi;
    Entry.ArgumentOfPerigeeRad = NumberIn(Sem.Current, Numbers[2], "the argument of perigee",
                                          -LargestSemicircles, LargestSemicircles) *
                                 Pi;
    Numbers = Sem.Next(3, "3 numbers: mean anomaly, af0, af1");
    Entry.MeanAnomalyRad = NumberIn(Sem.Current, Numbers[0], "the mean anomaly",
                                    -LargestSemicircles, LargestSemicircles) *
                           Pi;
    Entry.Af0S = NumberIn(Sem.Current, Numbers[1], "af0", -1, 1);
    Entry.Af1SS = NumberIn(Sem.Current, Numbers[2], "af1", -1e-6, 1e-6);
    Entry.Health = IntegerIn(Sem.Current, Sem.Next(1, "the health")[0], "the health", 0, 255);
    IntegerIn(Sem.Current, Sem.Next(1, "the satellite configuration")[0],
              "the satellite configuration", 0, 9999);
    Entries.push_back(Entry);
  }
  // More non-blank text after Count records is refused, placed at its first non-blank column.
  if (const TLine* Extra = Sem.Rest())
    Fail(Extra->Number, static_cast<uint32_t>(Extra->Text.find_first_not_of(" \t") + 1),
         "more text after the " + std::to_string(Count) + " records that line " +
             std::to_string(CountLine.Number) + " announces");
  return Entries;
}

}  // namespace

TAlmanacRead ParseAlmanac(std::string_view Text, const std::filesystem::path& File) {
  TAlmanacRead Read;
  // Size is checked before any splitting; this error has no place.
  if (Text.size() > MaxAlmanacFileBytes) {
    Read.Error = PlacedError(File, {}, {}, "larger than 1 MiB");
    return Read;
  }
  try {
    const std::vector<TLine> Lines = LinesOf(Text);
    const auto First = std::find_if(Lines.begin(), Lines.end(),
                                    [](const TLine& Line) { return !IsBlankLine(Line.Text); });
    if (First == Lines.end()) Fail(0, 0, "the almanac holds no satellite");
    // A SEM file starts with its number of records (its name after it may
    // hold anything); a YUMA file with its header, or (a mistake the YUMA
    // reader names) with a labelled line.
    const std::string_view Head = TokensOf(First->Text).front().Text;
    // "31 CURRENT.ALM" is SEM: a digits-only head. "ID: 01" is YUMA: it has a non-digit head and a
    // colon, and ParseYuma then reports the missing header.
    const bool IsYuma =
        Head.front() == '*' || (Head.find_first_not_of("0123456789") != std::string_view::npos &&
                                First->Text.find(':') != std::string_view::npos);
    Read.Entries = IsYuma ? ParseYuma(Lines) : ParseSem(Lines);
    // PRNs are unique within a parse, so sorting by Number gives one definite order.
    std::sort(Read.Entries.begin(), Read.Entries.end(),
              [](const TAlmanacEntry& A, const TAlmanacEntry& B) { return A.Number < B.Number; });
  } catch (const TAlmanacError& Error) {
    // Entries filled before the error are dropped; a result has either entries or an error.
    Read.Entries.clear();
    Read.Error = Error.Line == 0 ? PlacedError(File, {}, {}, Error.What)
                                 : PlacedError(File, Error.Line, Error.Column, Error.What);
  }
  return Read;
}

// A read error is returned as it is, with no entries.
TAlmanacRead ReadAlmanacFile(const std::filesystem::path& File) {
  TTextFileRead Text = ReadTextFile(File);
  if (!Text.Error.empty()) return {{}, std::move(Text.Error)};
  return ParseAlmanac(Text.Text, File);
}
