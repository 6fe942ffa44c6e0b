// The regional formats of a POSIX system: those of the user's LC_TIME
// category (LC_ALL, then LC_TIME, then LANG), read from the environment at
// each call, whatever locale the process itself has set.
//
// Where the user names no locale ("C", "POSIX" or nothing), names one that is
// not installed, or the locale has no date or no time format, ISO 8601
// stands in: "%Y-%m-%d" and "%H:%M:%S".
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "toolkit/regional.h"

namespace {

const char* const FallbackDateFormat = "%Y-%m-%d";
const char* const FallbackTimeFormat = "%H:%M:%S";

std::string UserTimeLocaleName() {
  for (const char* Variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* Value = std::getenv(Variable);
    if (Value != nullptr && *Value != '\0') return Value;
  }
  return "";
}

bool NamesNoLocale(const std::string& Name) {
  return Name.empty() || Name == "C" || Name == "POSIX" || Name.starts_with("C.");
}

std::string Format(const char* Pattern, const std::tm& Time, locale_t Locale) {
  char Buffer[256];
  const size_t Length = Locale != locale_t{}
                            ? strftime_l(Buffer, sizeof Buffer, Pattern, &Time, Locale)
                            : std::strftime(Buffer, sizeof Buffer, Pattern, &Time);
  return std::string(Buffer, Length);
}

}  // namespace

TRegionalDateTime FormatRegional(const std::tm& LocalTime) {
  const std::string Name = UserTimeLocaleName();
  locale_t Locale{};
  if (!NamesNoLocale(Name)) Locale = newlocale(LC_TIME_MASK, Name.c_str(), locale_t{});

  const char* DateFormat = FallbackDateFormat;
  const char* TimeFormat = FallbackTimeFormat;
  if (Locale != locale_t{}) {
    const char* LocaleDate = nl_langinfo_l(D_FMT, Locale);
    const char* LocaleTime = nl_langinfo_l(T_FMT, Locale);
    if (LocaleDate != nullptr && *LocaleDate != '\0') DateFormat = LocaleDate;
    if (LocaleTime != nullptr && *LocaleTime != '\0') TimeFormat = LocaleTime;
  }
  TRegionalDateTime Result{Format(DateFormat, LocalTime, Locale),
                           Format(TimeFormat, LocalTime, Locale)};
  if (Locale != locale_t{}) freelocale(Locale);
  return Result;
}

TRegionalDateTime NowInRegionalFormat() {
  const std::time_t Now = std::time(nullptr);
  std::tm LocalTime{};
  localtime_r(&Now, &LocalTime);
  return FormatRegional(LocalTime);
}
