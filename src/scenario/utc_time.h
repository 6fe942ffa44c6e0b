// UTC times as a scenario writes them (RFC 3339) and as sentences carry them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

using TUtcTime = std::chrono::sys_time<std::chrono::milliseconds>;

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" (also "t", "z" and the offsets "+00:00"
// and "-00:00"); the fraction is cut to milliseconds. Nothing for any other
// text, an impossible date or time, or a leap second.
std::optional<TUtcTime> ParseRfc3339Utc(std::string_view Text);

// "2026-12-15T09:00:00.000Z"
std::string Rfc3339Text(TUtcTime Time);
// "hhmmss.sss", the time field of GGA and RMC.
std::string NmeaTimeOfDay(TUtcTime Time);
// "ddmmyy", the date field of RMC.
std::string NmeaDate(TUtcTime Time);
