// Prints the sky the receiver computes, epoch by epoch, for clients outside
// this build (the independent computation of the Python test) to check.
//
// Usage: gnss-sky-dump [--almanac FILE] [--systems gps,glonass,galileo,beidou]
//                      [--mask DEG] [--max-used N] [--seed N]
//                      LAT_DEG LON_DEG HEIGHT_M START COUNT STEP_S
// One JSON object a line: {"time": "...", "dops": [PDOP, HDOP, VDOP] or null,
// "satellites": [["gps", PRN, ELEVATION, AZIMUTH, SNR, USED], ...]}.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "random/mt_randomity.h"
#include "scenario/almanac_reader.h"
#include "scenario/sky_model.h"

namespace {

// Prints the accepted form to standard error and returns 2, the exit status main gives for any
// argument it cannot use.
int Usage() {
  std::cerr << "usage: gnss-sky-dump [--almanac FILE] [--systems LIST] [--mask DEG] "
               "[--max-used N] [--seed N] LAT_DEG LON_DEG HEIGHT_M START COUNT STEP_S\n";
  return 2;
}

// Maps a system to the lower-case name that --systems must match and that the JSON output carries;
// a value outside the four named ones prints as "?".
const char* SystemName(TGnssSystem System) {
  switch (System) {
    case TGnssSystem::Gps:
      return "gps";
    case TGnssSystem::Glonass:
      return "glonass";
    case TGnssSystem::Galileo:
      return "galileo";
    case TGnssSystem::Beidou:
      return "beidou";
  }
  return "?";
}

// Fills Systems, cleared first, from a comma-separated list whose pieces must each equal a name
// exactly, or the whole list fails. A repeated name is added twice, an empty list fails, and
// "gps," is accepted while ",gps" fails on its empty first piece.
bool ParseSystems(std::string_view List, std::vector<TGnssSystem>& Systems) {
  Systems.clear();
  while (!List.empty()) {
    const std::size_t Comma = List.find(',');
    const std::string_view Name = List.substr(0, Comma);
    List.remove_prefix(Comma == std::string_view::npos ? List.size() : Comma + 1);
    bool Known = false;
    for (TGnssSystem System :
         {TGnssSystem::Gps, TGnssSystem::Glonass, TGnssSystem::Galileo, TGnssSystem::Beidou}) {
      if (Name == SystemName(System)) Systems.push_back(System), Known = true;
    }
    if (!Known) return false;
  }
  return !Systems.empty();
}

}  // namespace

// An option is taken only when a value follows it, so a trailing --mask falls through to the
// positional arguments and usually spoils their count; options and positional arguments may come
// in any order.
int main(int ArgumentCount, char** Arguments) {
  TSkyConfig Config;
  uint32_t Seed = 1;
  std::vector<std::string_view> Positional;
  for (int Index = 1; Index < ArgumentCount; ++Index) {
    const std::string_view Argument = Arguments[Index];
    const bool HasValue = Index + 1 < ArgumentCount;
    if (Argument == "--almanac" && HasValue) {
      const TAlmanacRead Read = ReadAlmanacFile(Arguments[++Index]);
      if (!Read.Error.empty()) {
        std::cerr << Read.Error << "\n";
        return 2;
      }
      Config.Almanac = Read.Entries;
    } else if (Argument == "--systems" && HasValue) {
      if (!ParseSystems(Arguments[++Index], Config.Systems)) return Usage();
    } else if (Argument == "--mask" && HasValue) {
      // Values are not checked: text that strtod, atoi or strtoul cannot read gives zero.
      Config.ElevationMaskDeg = std::strtod(Arguments[++Index], nullptr);
    } else if (Argument == "--max-used" && HasValue) {
      Config.MaxUsed = std::atoi(Arguments[++Index]);
    } else if (Argument == "--seed" && HasValue) {
      Seed = static_cast<uint32_t>(std::strtoul(Arguments[++Index], nullptr, 10));
    } else {
      Positional.push_back(Argument);
    }
  }
  if (Positional.size() != 6) return Usage();
  const double Lat = std::strtod(Positional[0].data(), nullptr);
  const double Lon = std::strtod(Positional[1].data(), nullptr);
  const double Height = std::strtod(Positional[2].data(), nullptr);
  const std::optional<TUtcTime> Start = ParseRfc3339Utc(Positional[3]);
  const long Count = std::strtol(Positional[4].data(), nullptr, 10);
  const double Step = std::strtod(Positional[5].data(), nullptr);
  if (!Start) return Usage();

  const TSkyModel Model = MakeSkyModel(Config);
  // Seeded once for the run, so the draws go on from epoch to epoch and a repeated run with the
  // same seed prints the same lines.
  TMTRandomity Random;
  Random.MTSeed(Seed);
  for (long N = 0; N < Count; ++N) {
    // Each epoch is placed from the start, not by adding steps, and rounded to whole milliseconds:
    // with STEP_S 0.3333 the fourth epoch is 999.9 ms, so 1000 ms, after START.
    const TUtcTime Time =
        *Start + std::chrono::milliseconds(static_cast<long long>(std::llround(N * Step * 1000)));
    const TSkyView Sky = ComputeSky(Model, Time, Lat, Lon, Height, Random);
    std::printf("{\"time\": \"%s\", \"dops\": ", Rfc3339Text(Time).c_str());
    if (Sky.Dops) {
      std::printf("[%.9g, %.9g, %.9g]", Sky.Dops->Pdop, Sky.Dops->Hdop, Sky.Dops->Vdop);
    } else {
      std::printf("null");
    }
    std::printf(", \"satellites\": [");
    for (std::size_t Index = 0; Index < Sky.InView.size(); ++Index) {
      const TSatelliteInView& S = Sky.InView[Index];
      // A comma and space come before every entry but the first, keeping the array valid JSON.
      std::printf("%s[\"%s\", %d, %.9g, %.9g, %d, %s]", Index > 0 ? ", " : "", SystemName(S.System),
                  S.Number, S.ElevationDeg, S.AzimuthDeg, S.SnrDbHz, S.Used ? "true" : "false");
    }
    std::printf("]}\n");
  }
  return 0;
}
