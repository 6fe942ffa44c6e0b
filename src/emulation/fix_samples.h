// The 16 recorded position fixes of the position stream, one second apart.
#pragma once

#include <array>
#include <cstddef>
#include <string>

inline constexpr std::size_t FixSampleCount = 16;

// Each entry is one "$GPGGA" sentence (80 bytes) followed by one "$GPRMC"
// sentence (74 bytes), both with checksum and CR LF: 154 bytes. Entry 0 is the
// latest fix, entry 15 the earliest; a 4-bit draw picks one. Initialised
// dynamically: not for use by other static initialisers.
extern const std::array<std::string, FixSampleCount> FixSamples;
