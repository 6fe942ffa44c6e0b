// The serial line a receiver's messages go out on, and whether the chosen
// output fits it: a scenario that would send more bytes a second than its
// line carries is refused before it plays.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "scenario/epoch_state.h"
#include "scenario/nmea_output.h"

inline constexpr std::array<int, 9> LineBauds = {4800,   9600,   19200,  38400, 57600,
                                                 115200, 230400, 460800, 921600};

struct TLineSettings {
  int Baud = 19200;  // one of LineBauds: a real port's rate and a paced line's pace
};

// 8N1: ten bits on the line for each byte.
inline constexpr int LineBytesPerSecond(int Baud) {
  return Baud / 10;
}

// The most a satellite system can plausibly have in view at once: 24 to 32
// satellites in medium orbits leave at most 14 or so above a low mask, and
// 16 fill four GSV sentences.
inline constexpr int MostInViewPerSystem = 16;

// The longest each sentence of Format can be, for the systems tracked (with
// a sky: MostInViewPerSystem of each in view, at most 12 of each used), at
// each sentence's own rate, in bytes a second: an upper bound for any epoch
// the writer can write with this format, so that a scenario passes or fails
// the same whatever its route.
int64_t OutputBytesPerSecond(const TOutputFormat& Format, const std::vector<TGnssSystem>& Systems,
                             bool HasSky, std::chrono::milliseconds Interval);

// The epochs whose fields are as wide as the writer ever writes them: each
// sentence is at its longest in one of them. With a sky a second one uses
// the satellites of the later systems only, whose numbers may take three
// digits, for the GSA that lists the first twelve used of all systems.
std::vector<TEpochState> WidestEpochStates(const std::vector<TGnssSystem>& Systems, bool HasSky);
