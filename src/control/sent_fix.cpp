/*
 * Reads the sentences of one sent message and sums up the fix they carry: time, date, position,
 * altitude, quality and whether there is a fix. Only the first GGA and the first RMC count, and
 * the first time any sentence yields wins. Whether there is a fix follows GGA's quality when a GGA
 * was seen, else RMC's status, else false.
 */
#include "control/sent_fix.h"

#include <charconv>
#include <cmath>

#include "scenario/nmea_sentence.h"

namespace {

bool IsDigits(std::string_view Text) {
  for (const char Byte : Text) {
    if (Byte < '0' || Byte > '9') return false;
  }
  return true;
}

std::optional<double> Number(std::string_view Text) {
  if (Text.empty()) return std::nullopt;
  double Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size()) return std::nullopt;
  return Value;
}

// "ddmm.mmmm" or "dddmm.mmmm" and its hemisphere, in signed degrees.
std::optional<double> Coordinate(std::optional<std::string_view> Field,
                                 std::optional<std::string_view> Hemisphere) {
  if (!Field || !Hemisphere) return std::nullopt;
  const std::optional<double> Value = Number(*Field);
  if (!Value || *Value < 0) return std::nullopt;
  // 4807.038 gives 48 whole degrees plus 7.038/60, about 48.1173; S or W makes it negative, and
  // any other hemisphere letter gives nothing.
  const double Degrees = static_cast<int>(*Value / 100) + std::fmod(*Value, 100.0) / 60.0;
  if (*Hemisphere == "S" || *Hemisphere == "W") return -Degrees;
  if (*Hemisphere == "N" || *Hemisphere == "E") return Degrees;
  return std::nullopt;
}

// "hhmmss[.sss]" as "hh:mm:ss[.sss]".
std::string TimeText(std::string_view Field) {
  // "123519.00" gives "12:35:19.00"; a field without six leading digits gives "", which leaves
  // Fix.Time empty for a later sentence to fill.
  if (Field.size() < 6 || !IsDigits(Field.substr(0, 6))) return {};
  return std::string(Field.substr(0, 2)) + ":" + std::string(Field.substr(2, 2)) + ":" +
         std::string(Field.substr(4));
}

// "ddmmyy" as "20yy-mm-dd".
std::string DateText(std::string_view Field) {
  // "230394" gives "2094-03-23": the century is always 20.
  if (Field.size() != 6 || !IsDigits(Field)) return {};
  return "20" + std::string(Field.substr(4, 2)) + "-" + std::string(Field.substr(2, 2)) + "-" +
         std::string(Field.substr(0, 2));
}

bool EndsWith(std::string_view Text, std::string_view End) {
  return Text.size() >= End.size() && Text.substr(Text.size() - End.size()) == End;
}

}  // namespace

TSentFix SentFixOf(std::string_view Message) {
  TSentFix Fix;
  bool SawGga = false;
  std::optional<bool> RmcValid;
  while (!Message.empty()) {
    const std::size_t End = Message.find('\n');
    std::string_view Sentence = Message.substr(0, End);
    Message.remove_prefix(End == std::string_view::npos ? Message.size() : End + 1);
    while (!Sentence.empty() && (Sentence.back() == '\r')) Sentence.remove_suffix(1);
    const std::optional<std::string_view> Address = SentenceField(Sentence, 0);
    if (!Address) continue;
    if (Fix.Time.empty()) {
      if (const auto Time = SentenceUtcTime(Sentence)) Fix.Time = TimeText(*Time);
    }
    if (EndsWith(*Address, "GGA") && !SawGga) {
      SawGga = true;
      Fix.LatitudeDeg = Coordinate(SentenceField(Sentence, 2), SentenceField(Sentence, 3));
      Fix.LongitudeDeg = Coordinate(SentenceField(Sentence, 4), SentenceField(Sentence, 5));
      if (const auto Altitude = SentenceField(Sentence, 9)) Fix.AltitudeM = Number(*Altitude);
      if (const auto Quality = SentenceField(Sentence, 6)) {
        if (const auto Value = Number(*Quality)) Fix.Quality = static_cast<int>(*Value);
      }
    } else if (EndsWith(*Address, "RMC") && !RmcValid) {
      const auto Status = SentenceField(Sentence, 2);
      // Set for a void status as well, so a later RMC cannot replace the first one's answer.
      RmcValid = Status && *Status == "A";
      if (const auto Date = SentenceField(Sentence, 9); Date && Fix.Date.empty())
        Fix.Date = DateText(*Date);
    }
  }
  // A GGA whose quality is absent or 0 means no fix, even if an RMC says "A".
  Fix.Fix = SawGga ? Fix.Quality.value_or(0) > 0 : RmcValid.value_or(false);
  return Fix;
}
