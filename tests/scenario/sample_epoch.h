// One epoch of a receiver tracking all four systems, with satellites chosen
// to show every numbering and layout rule: used and unused ones, one without
// signal, an azimuth that rounds to 360 and an elevation on a half degree.
#pragma once

#include <chrono>

#include "scenario/epoch_state.h"

inline TEpochState SampleEpoch() {
  using namespace std::chrono;
  TEpochState State;
  State.Time = TUtcTime(sys_days(year(2026) / 3 / 5)) + 7h + 8min + 9s + 120ms;
  State.LatitudeDeg = 51 + 6.98 / 60;       // 5106.98000,N
  State.LongitudeDeg = -(17 + 13.45 / 60);  // 01713.45000,W
  State.AltitudeM = 120.04;
  State.GeoidSeparationM = 40.2;
  State.SpeedKnots = 5.5;
  State.CourseDeg = 271.3;
  State.SatellitesUsed = 5;
  State.Hdop = 0.95;
  State.Systems = {TGnssSystem::Gps, TGnssSystem::Glonass, TGnssSystem::Galileo,
                   TGnssSystem::Beidou};
  TSkyView Sky;
  Sky.InView = {
      {TGnssSystem::Gps, 5, 62.4, 45.6, 44, true},    {TGnssSystem::Gps, 12, 7.5, 359.7, 0, false},
      {TGnssSystem::Gps, 29, 30, 120, 38, true},      {TGnssSystem::Glonass, 5, 40, 200, 40, true},
      {TGnssSystem::Glonass, 24, 10, 300, 30, false}, {TGnssSystem::Galileo, 11, 55, 80, 42, true},
      {TGnssSystem::Beidou, 7, 20, 250, 35, true},
  };
  Sky.Dops = TDops{1.8, 0.95, 1.5};
  State.Sky = Sky;
  return State;
}
