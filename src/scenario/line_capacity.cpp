#include "scenario/line_capacity.h"

#include <algorithm>

std::vector<TEpochState> WidestEpochStates(const std::vector<TGnssSystem>& Systems, bool HasSky) {
  TEpochState State;
  // Milliseconds are the longer time layout; a fix writes more than none.
  State.Time = TUtcTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 31)) +
               std::chrono::milliseconds(86'399'999);
  State.LatitudeDeg = -89.999;
  State.LongitudeDeg = -179.999;
  State.AltitudeM = -9999.9;
  State.GeoidSeparationM = -999.9;
  State.SpeedKnots = 999.9;
  State.CourseDeg = 359.9;
  State.SatellitesUsed = 99;
  State.Hdop = 99.99;
  State.Systems = Systems;
  if (!HasSky) return {State};
  TSkyView Sky;
  // The highest numbers of each system, which need the most digits in every
  // version; signal strength and azimuth at full width.
  const int Highest[] = {32, 24, 36, 63};
  for (TGnssSystem System : Systems) {
    for (int Index = 0; Index < MostInViewPerSystem; ++Index) {
      TSatelliteInView Satellite;
      Satellite.System = System;
      Satellite.Number = Highest[static_cast<int>(System)] - Index;
      Satellite.ElevationDeg = 45;
      Satellite.AzimuthDeg = 300;
      Satellite.SnrDbHz = 45;
      Satellite.Used = Index < 12;
      Sky.InView.push_back(Satellite);
    }
  }
  Sky.Dops = TDops{99.99, 99.99, 99.99};
  State.Sky = Sky;
  TEpochState LaterSystems = State;
  for (TSatelliteInView& Satellite : LaterSystems.Sky->InView) {
    if (Satellite.System == TGnssSystem::Gps || Satellite.System == TGnssSystem::Glonass)
      Satellite.Used = false;
  }
  return {State, LaterSystems};
}

int64_t OutputBytesPerSecond(const TOutputFormat& Format, const std::vector<TGnssSystem>& Systems,
                             bool HasSky, std::chrono::milliseconds Interval) {
  const std::vector<TEpochState> Widest = WidestEpochStates(Systems, HasSky);
  // Bytes in 1000 epochs, each sentence at its own rate, rounded up.
  int64_t BytesPerThousandEpochs = 0;
  for (TSentenceKind Kind : Format.Sentences) {
    TOutputFormat One = Format;
    One.Sentences = {Kind};
    int64_t Bytes = 0;
    for (const TEpochState& State : Widest) {
      Bytes = std::max(Bytes, static_cast<int64_t>(
                                  EpochMessage(State, One, 0, TTimeLayout::Milliseconds).size()));
    }
    const int64_t Every = std::max<int64_t>(1, Format.Every[static_cast<std::size_t>(Kind)]);
    BytesPerThousandEpochs += (Bytes * 1000 + Every - 1) / Every;
  }
  // Epochs a second: 1000 / Interval.
  return (BytesPerThousandEpochs + Interval.count() - 1) / std::max<int64_t>(1, Interval.count());
}
