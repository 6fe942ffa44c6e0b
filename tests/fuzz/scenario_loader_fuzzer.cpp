// Any bytes as a scenario file: refused with one placed message, or a
// scenario that plays.
//
// Checked for every input: an error is one line that starts with the file's
// name and ":" (then the line and column where known); a scenario plays its
// first messages and answers a query, and every sentence it sends is
// printable ASCII from "$" or "!" to CR LF. A route's [sky] gives a sky
// whose satellites are above its mask, in order, at most max_used of each
// system used.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "random/mt_randomity.h"
#include "scenario/scenario.h"
#include "scenario/scenario_player.h"
#include "scenario/sky_model.h"

namespace {

void Require(bool Holds, const char* What) {
  if (Holds) return;
  std::cerr << "broken: " << What << "\n";
  std::abort();
}

// A folder that does not exist, so that a replay log named by a relative path
// is never found and the fuzzer reads no files.
constexpr std::string_view File = "/nonexistent-scenario-folder/fuzz.toml";

void RequireSentences(const std::string& Bytes) {
  std::string_view Rest = Bytes;
  while (!Rest.empty()) {
    const size_t End = Rest.find("\r\n");
    Require(End != std::string_view::npos, "every sentence ends in CR LF");
    const std::string_view Sentence = Rest.substr(0, End);
    Require(!Sentence.empty() && (Sentence[0] == '$' || Sentence[0] == '!'),
            "a sentence starts with $ or !");
    for (char Byte : Sentence) Require(Byte >= 0x20 && Byte <= 0x7E, "printable ASCII");
    Rest.remove_prefix(End + 2);
  }
}

void RequireSky(const TSkyConfig& Config, const TRoute& Route, TMTRandomity& Random) {
  const TSkyModel Model = MakeSkyModel(Config);
  const TWaypoint& Where = Route.Waypoints.front();
  const TSkyView Sky = ComputeSky(Model, Route.StartTime.value_or(TUtcTime{}), Where.LatitudeDeg,
                                  Where.LongitudeDeg, Where.AltitudeM, Random);
  int UsedOfSystem = 0;
  for (std::size_t Index = 0; Index < Sky.InView.size(); ++Index) {
    const TSatelliteInView& Satellite = Sky.InView[Index];
    Require(Satellite.ElevationDeg > Config.ElevationMaskDeg && Satellite.ElevationDeg <= 90,
            "in view above the mask");
    Require(Satellite.AzimuthDeg >= 0 && Satellite.AzimuthDeg < 360, "an azimuth below 360");
    Require(Satellite.SnrDbHz >= 0 && Satellite.SnrDbHz <= 99, "a signal of two digits");
    const bool NewSystem = Index == 0 || Sky.InView[Index - 1].System != Satellite.System;
    Require(NewSystem || Sky.InView[Index - 1].Number < Satellite.Number, "in order");
    if (NewSystem) UsedOfSystem = 0;
    UsedOfSystem += Satellite.Used ? 1 : 0;
    Require(UsedOfSystem <= Config.MaxUsed, "at most max_used of a system");
  }
  if (Sky.Dops)
    Require(std::isfinite(Sky.Dops->Pdop) && Sky.Dops->Pdop >= Sky.Dops->Hdop, "finite DOPs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  const TScenarioLoad Load = ParseScenarioText(Text, std::string(File));
  if (!Load) {
    Require(Load.Error.rfind(std::string(File) + ":", 0) == 0, "the error names the file");
    Require(Load.Error.find('\n') == std::string::npos, "the error is one line");
    return 0;
  }
  Require(Load.Error.empty(), "a scenario comes without an error");
  Require(!Load.Scenario->Name.empty(), "a scenario has a name");

  using namespace std::chrono_literals;
  TMTRandomity Random;
  Random.MTSeed(static_cast<uint32_t>(Size));
  if (const auto* Route = std::get_if<TRouteStream>(&Load.Scenario->Stream)) {
    if (Route->Sky) RequireSky(*Route->Sky, Route->Route, Random);
  }
  TScenarioPlayer Player(Load.Scenario, Random);
  const auto Connected = Player.Connect(std::chrono::system_clock::time_point{});
  Require(!Connected.empty() && Connected[0].Text == "Scenario: " + Load.Scenario->Name + ".",
          "the connect names the scenario");
  const std::chrono::milliseconds Interval = Player.GridInterval().value_or(1000ms);
  for (uint64_t N = 0; N < 4; ++N) {
    const TStreamMessage Message = Player.Message(N, static_cast<int64_t>(N) * Interval);
    RequireSentences(Message.Bytes);
    if (Message.Finished) break;
  }
  const TAnswer Answer = Player.Answer("$PTNLQBA*4B", 10s);
  RequireSentences(Answer.Reply.value_or(""));
  Require(!Answer.Entries.empty() && Answer.Entries.back().IsReceivedBytes &&
              Answer.Entries.back().Text == "$PTNLQBA",
          "the logged text is the cut line");
  return 0;
}
