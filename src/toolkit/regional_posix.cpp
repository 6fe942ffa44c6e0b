// The regional formats of a POSIX system: those of the user's LC_TIME
// category (LC_ALL, then LC_TIME, then LANG), read from the environment at
// each call, whatever locale the process itself has set.
//
// Stamps are text in UTF-8, whatever character set the locale uses.
//
// Where the user names no locale ("C", "POSIX" or nothing), names one that is
// not installed, or the locale has no date or no time format, ISO 8601
// stands in: "%Y-%m-%d" and "%H:%M:%S".
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <string>

#include "toolkit/controls_text.h"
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

// The locale writes its own text in whatever character set it was made for;
// its wide-character form is Unicode in every one of them.
std::string FormatInLocale(const wchar_t* Pattern, const std::tm& Time, locale_t Locale) {
  wchar_t Buffer[256];
  const size_t Length = wcsftime_l(Buffer, std::size(Buffer), Pattern, &Time, Locale);
  return Utf8(std::u32string(Buffer, Buffer + Length));
}

std::string FormatFallback(const char* Pattern, const std::tm& Time) {
  char Buffer[64];
  return std::string(Buffer, std::strftime(Buffer, sizeof Buffer, Pattern, &Time));
}

bool HasFormat(nl_item Item, locale_t Locale) {
  const char* Format = nl_langinfo_l(Item, Locale);
  return Format != nullptr && *Format != '\0';
}

}  // namespace

TRegionalDateTime FormatRegional(const std::tm& LocalTime) {
  const std::string Name = UserTimeLocaleName();
  locale_t Locale{};
  if (!NamesNoLocale(Name)) Locale = newlocale(LC_TIME_MASK, Name.c_str(), locale_t{});

  TRegionalDateTime Result;
  // %x and %X are the locale's date and time formats.
  Result.Date = Locale != locale_t{} && HasFormat(D_FMT, Locale)
                    ? FormatInLocale(L"%x", LocalTime, Locale)
                    : FormatFallback(FallbackDateFormat, LocalTime);
  Result.Time = Locale != locale_t{} && HasFormat(T_FMT, Locale)
                    ? FormatInLocale(L"%X", LocalTime, Locale)
                    : FormatFallback(FallbackTimeFormat, LocalTime);
  if (Locale != locale_t{}) freelocale(Locale);
  return Result;
}

TRegionalDateTime NowInRegionalFormat() {
  const std::time_t Now = std::time(nullptr);
  std::tm LocalTime{};
  localtime_r(&Now, &LocalTime);
  return FormatRegional(LocalTime);
}
