/*
 * Converts between TUtcTime and RFC 3339 text, and writes the NMEA time and date fields. Every
 * writer splits the time into a calendar date and a time of day with CalendarTime, then formats
 * the fields.
 */
#include "scenario/utc_time.h"

#include <cstdio>

namespace {

using namespace std::chrono;

struct TCalendarTime {
  year_month_day Date;
  hh_mm_ss<milliseconds> TimeOfDay;
};

TCalendarTime CalendarTime(TUtcTime Time) {
  // Flooring rather than truncating keeps the time of day between 0 and 24 hours for times before
  // 1970 as well.
  const sys_days Day = floor<days>(Time);
  return {year_month_day(Day), hh_mm_ss<milliseconds>(Time - Day)};
}

// Count decimal digits at Text[At], as a number; nothing if any is no digit.
std::optional<int> Digits(std::string_view Text, std::size_t At, std::size_t Count) {
  // Each Digits call fails on text that is too short. Because all six must succeed, the text holds
  // at least 19 bytes before the separators at Text[4] to Text[16] are read.
  if (At + Count > Text.size()) return std::nullopt;
  int Value = 0;
  for (std::size_t Index = At; Index < At + Count; ++Index) {
    if (Text[Index] < '0' || Text[Index] > '9') return std::nullopt;
    Value = Value * 10 + (Text[Index] - '0');
  }
  return Value;
}

}  // namespace

std::optional<TUtcTime> ParseRfc3339Utc(std::string_view Text) {
  const auto Year = Digits(Text, 0, 4);
  const auto Month = Digits(Text, 5, 2);
  const auto Day = Digits(Text, 8, 2);
  const auto Hour = Digits(Text, 11, 2);
  const auto Minute = Digits(Text, 14, 2);
  const auto Second = Digits(Text, 17, 2);
  if (!Year || !Month || !Day || !Hour || !Minute || !Second) return std::nullopt;
  if (Text[4] != '-' || Text[7] != '-' || (Text[10] != 'T' && Text[10] != 't') || Text[13] != ':' ||
      Text[16] != ':')
    return std::nullopt;
  std::size_t At = 19;
  int Milliseconds = 0;
  if (At < Text.size() && Text[At] == '.') {
    ++At;
    const std::size_t FirstDigit = At;
    while (At < Text.size() && Text[At] >= '0' && Text[At] <= '9') {
      // Digits after the third are read but ignored, so ".1234" gives 123 ms. A shorter fraction
      // is scaled afterwards, so ".5" gives 5 and then 500 ms.
      if (At - FirstDigit < 3) Milliseconds = Milliseconds * 10 + (Text[At] - '0');
      ++At;
    }
    // A dot with no digits after it is refused.
    if (At == FirstDigit) return std::nullopt;
    for (std::size_t Count = At - FirstDigit; Count < 3; ++Count) Milliseconds *= 10;
  }
  const std::string_view Zone = Text.substr(At);
  if (Zone != "Z" && Zone != "z" && Zone != "+00:00" && Zone != "-00:00") return std::nullopt;
  const year_month_day Date{year(*Year), month(static_cast<unsigned>(*Month)),
                            day(static_cast<unsigned>(*Day))};
  // ok() refuses dates that do not exist, such as February 30. The limit of 59 refuses a leap
  // second written as 60.
  if (!Date.ok() || *Hour > 23 || *Minute > 59 || *Second > 59) return std::nullopt;
  return TUtcTime(sys_days(Date)) + hours(*Hour) + minutes(*Minute) + seconds(*Second) +
         milliseconds(Milliseconds);
}

std::string Rfc3339Text(TUtcTime Time) {
  const TCalendarTime At = CalendarTime(Time);
  char Text[32];
  std::snprintf(Text, sizeof Text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(At.Date.year()),
                unsigned(At.Date.month()), unsigned(At.Date.day()),
                int(At.TimeOfDay.hours().count()), int(At.TimeOfDay.minutes().count()),
                int(At.TimeOfDay.seconds().count()), int(At.TimeOfDay.subseconds().count()));
  return Text;
}

std::string NmeaTimeOfDay(TUtcTime Time) {
  const TCalendarTime At = CalendarTime(Time);
  char Text[16];
  std::snprintf(Text, sizeof Text, "%02d%02d%02d.%03d", int(At.TimeOfDay.hours().count()),
                int(At.TimeOfDay.minutes().count()), int(At.TimeOfDay.seconds().count()),
                int(At.TimeOfDay.subseconds().count()));
  return Text;
}

std::string NmeaDate(TUtcTime Time) {
  const TCalendarTime At = CalendarTime(Time);
  char Text[16];
  std::snprintf(Text, sizeof Text, "%02u%02u%02d", unsigned(At.Date.day()),
                unsigned(At.Date.month()), (int(At.Date.year()) % 100 + 100) % 100);
  return Text;
}
