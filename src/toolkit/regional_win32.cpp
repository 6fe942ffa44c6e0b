// Log stamps on Windows: the short date and the long time format of the
// user's locale, as the locale functions write them, in UTF-8.
#include <windows.h>

#include <string>

#include "toolkit/regional.h"

namespace {

std::string Utf8FromWide(const wchar_t* Text) {
  const int Size = WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
  if (Size <= 1) return {};
  std::string Result(static_cast<size_t>(Size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text, -1, Result.data(), Size, nullptr, nullptr);
  Result.pop_back();  // the terminating NUL
  return Result;
}

TRegionalDateTime Format(const SYSTEMTIME& Time) {
  wchar_t Date[128] = {};
  wchar_t Clock[128] = {};
  // Flags 0 for the time means the long time format.
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &Time, nullptr, Date, 128);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &Time, nullptr, Clock, 128);
  return {Utf8FromWide(Date), Utf8FromWide(Clock)};
}

}  // namespace

TRegionalDateTime NowInRegionalFormat() {
  SYSTEMTIME Now;
  GetLocalTime(&Now);
  return Format(Now);
}

TRegionalDateTime FormatRegional(const std::tm& LocalTime) {
  SYSTEMTIME Time{};
  Time.wYear = static_cast<WORD>(LocalTime.tm_year + 1900);
  Time.wMonth = static_cast<WORD>(LocalTime.tm_mon + 1);
  Time.wDayOfWeek = static_cast<WORD>(LocalTime.tm_wday);
  Time.wDay = static_cast<WORD>(LocalTime.tm_mday);
  Time.wHour = static_cast<WORD>(LocalTime.tm_hour);
  Time.wMinute = static_cast<WORD>(LocalTime.tm_min);
  Time.wSecond = static_cast<WORD>(LocalTime.tm_sec);
  return Format(Time);
}
