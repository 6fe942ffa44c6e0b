// The user's regional settings for dates and times, as the log stamps need
// them: one reading of the local clock written as the short date and the
// long time (hours, minutes and seconds; 12- or 24-hour with the morning or
// afternoon designator as the settings say). The settings are read afresh at
// each call, so a change shows in the next stamp.
#pragma once

#include <ctime>
#include <string>

struct TRegionalDateTime {
  std::string Date;  // short date format
  std::string Time;  // long time format
};

// Reads the local clock once and writes that instant.
TRegionalDateTime NowInRegionalFormat();

// Writes the given local time (broken down as by localtime_r).
TRegionalDateTime FormatRegional(const std::tm& LocalTime);
