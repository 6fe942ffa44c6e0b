// GSA and GSV: the satellites of the sky, in the numbering of the version.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "scenario/nmea_fields.h"
#include "scenario/nmea_sentence.h"
#include "scenario/nmea_sentences.h"

namespace {

constexpr std::size_t GsaSlots = 12;
constexpr std::size_t SatellitesPerGsv = 4;

std::string Number(const char* Format, long long Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

std::string Dop(double Value) {
  return Formatted("%.2f", Value);
}

// One GSA: the used satellites of Systems (all of them when empty), the first
// twelve in the sky's order.
std::string Gsa(const TSentenceInput& Input, std::string_view Talker,
                std::optional<TGnssSystem> System) {
  const TEpochState& State = Input.State;
  std::string Gsa = "$" + std::string(Talker) + "GSA,A," + (State.Fix ? "3" : "1");
  std::size_t Listed = 0;
  if (State.Fix) {
    for (const TSatelliteInView& Satellite : State.Sky->InView) {
      if (!Satellite.Used || (System && Satellite.System != *System)) continue;
      if (Listed == GsaSlots) break;
      Gsa += "," + Number("%02lld", NmeaSatelliteId(Satellite, Input.Format.Version));
      ++Listed;
    }
  }
  for (; Listed < GsaSlots; ++Listed) Gsa += ",";
  if (State.Fix && State.Sky->Dops) {
    const TDops& Dops = *State.Sky->Dops;
    Gsa += "," + Dop(Dops.Pdop) + "," + Dop(Dops.Hdop) + "," + Dop(Dops.Vdop);
  } else {
    Gsa += ",,,";
  }
  if (Input.Format.Version >= TNmeaVersion::V4_10)
    Gsa += "," + std::to_string(SystemId(System.value_or(
                     State.Systems.empty() ? TGnssSystem::Gps : State.Systems.front())));
  return WireSentence(Gsa);
}

std::string SatelliteBlock(const TSatelliteInView& Satellite, TNmeaVersion Version) {
  const long long Elevation = std::clamp(std::llround(Satellite.ElevationDeg), 0ll, 90ll);
  const long long Azimuth = std::llround(Satellite.AzimuthDeg) % 360;
  return "," + Number("%02lld", NmeaSatelliteId(Satellite, Version)) + "," +
         Number("%02lld", Elevation) + "," + Number("%03lld", Azimuth) + "," +
         (Satellite.SnrDbHz > 0 ? Number("%02lld", Satellite.SnrDbHz) : "");
}

}  // namespace

void AppendGsa(std::string& Message, const TSentenceInput& Input) {
  const TEpochState& State = Input.State;
  if (!State.Sky) return;
  const std::string_view Talker = CombinedTalker(Input.Format.Talker);
  // A combined receiver sends one GSA a system, each with the DOPs of the
  // whole solution; under GP all used satellites share one.
  if (Input.Format.Talker == TTalker::Gn && State.Systems.size() > 1) {
    for (TGnssSystem System : State.Systems) Message += Gsa(Input, Talker, System);
  } else {
    Message += Gsa(Input, Talker, std::nullopt);
  }
}

void AppendGsv(std::string& Message, const TSentenceInput& Input) {
  const TEpochState& State = Input.State;
  if (!State.Sky) return;
  const bool SignalIds = Input.Format.Version >= TNmeaVersion::V4_10;
  // Every system tracked has its GSV, "00" in view when it sees none; the
  // same list with and without a fix, since GSV does not tell which are used.
  for (TGnssSystem System : State.Systems) {
    std::vector<const TSatelliteInView*> InView;
    for (const TSatelliteInView& Satellite : State.Sky->InView) {
      if (Satellite.System == System) InView.push_back(&Satellite);
    }
    const std::size_t Sentences =
        std::max<std::size_t>(1, (InView.size() + SatellitesPerGsv - 1) / SatellitesPerGsv);
    for (std::size_t Index = 0; Index < Sentences; ++Index) {
      std::string Gsv = "$" + std::string(SystemTalker(System)) + "GSV," +
                        std::to_string(Sentences) + "," + std::to_string(Index + 1) + "," +
                        Number("%02lld", static_cast<long long>(InView.size()));
      for (std::size_t At = Index * SatellitesPerGsv;
           At < std::min(InView.size(), (Index + 1) * SatellitesPerGsv); ++At)
        Gsv += SatelliteBlock(*InView[At], Input.Format.Version);
      if (SignalIds) Gsv += "," + std::to_string(SignalId(System));
      Message += WireSentence(Gsv);
    }
  }
}
