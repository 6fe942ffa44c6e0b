// A route's [sky]: which systems the receiver tracks, on which orbits, and
// how it picks the satellites it uses.
#pragma once

#include <filesystem>
#include <vector>

#include "scenario/epoch_state.h"
#include "scenario/gnss_orbit.h"

struct TSkyConfig {
  // In the order GPS, GLONASS, Galileo, BeiDou, each once.
  std::vector<TGnssSystem> Systems{TGnssSystem::Gps};
  // A GPS almanac replaces the nominal GPS orbits; the other systems keep
  // theirs. Empty path: no almanac.
  std::filesystem::path AlmanacFile;
  std::vector<TAlmanacEntry> Almanac;  // as read at load, ordered by PRN
  double ElevationMaskDeg = 5;         // 0 to 90
  int MaxUsed = 12;                    // per system, 1 to MaxUsedPerSystem
  TFixQuality Quality = TFixQuality::Gps;
};

inline constexpr int MaxUsedPerSystem = 32;
