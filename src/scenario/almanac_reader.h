// GPS almanac files in the two text formats the US Coast Guard publishes:
// YUMA ("LABEL: value" records under a "****" header) and SEM (a two-line
// header, then eight lines of numbers a satellite).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/gnss_orbit.h"

// An almanac is some 10 KiB; larger files are refused.
inline constexpr std::size_t MaxAlmanacFileBytes = 1024 * 1024;

// Entries ordered by PRN, or Error: "FILE:LINE:COLUMN: what is wrong" (only
// "FILE: what is wrong" where no place is to blame).
struct TAlmanacRead {
  std::vector<TAlmanacEntry> Entries;
  std::string Error;  // empty when read
};

// YUMA when the first line that is not blank starts with "*", or holds a
// ":" and starts with anything but a number; else SEM.
// Lines end in LF or CR LF and are printable ASCII (tabs allowed). Every
// record holds every field once; PRNs are 1 to 32, each at most once; a
// week below 1024 is taken modulo 1024 (TAlmanacEntry::FullWeek). Values
// must lie within: eccentricity 0 to 0.1, time of applicability 0 to below
// 604800 s, inclination 0 to 180°, sqrt(A) 4000 to 8000 m^1/2, angles within
// ±2π (±2 semicircles), rate of right ascension within ±1e-6 rad/s,
// af0 within ±1 s, af1 within ±1e-6 s/s, health 0 to 255.
TAlmanacRead ParseAlmanac(std::string_view Text, const std::filesystem::path& File);

// The same, reading the file first.
TAlmanacRead ReadAlmanacFile(const std::filesystem::path& File);
