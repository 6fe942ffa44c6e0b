// Any bytes as a GPS almanac (YUMA or SEM): refused with one placed message,
// or entries a sky can be computed from.
//
// Checked for every input: an error is one line naming the file, with no
// entries; otherwise the entries are GPS PRNs 1 to 32, each once, in order,
// with their elements within the documented bounds, and every satellite's
// position is finite and at its orbit's distance from the Earth's centre.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "random/mt_randomity.h"
#include "scenario/almanac_reader.h"
#include "scenario/sky_model.h"

namespace {

void Require(bool Holds, const char* What) {
  if (Holds) return;
  std::cerr << "broken: " << What << "\n";
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  const TAlmanacRead Read = ParseAlmanac(Text, "fuzz.alm");
  if (!Read.Error.empty()) {
    Require(Read.Error.rfind("fuzz.alm:", 0) == 0, "the error names the file");
    Require(Read.Error.find('\n') == std::string::npos, "the error is one line");
    Require(Read.Entries.empty(), "no entries with an error");
    return 0;
  }
  Require(!Read.Entries.empty() && Read.Entries.size() <= 32, "1 to 32 entries");
  int Previous = 0;
  const double Time = GpsSecondsOf(ParseRfc3339Utc("2026-12-16T12:00:00Z").value());
  for (const TAlmanacEntry& Entry : Read.Entries) {
    Require(Entry.System == TGnssSystem::Gps, "a GPS almanac");
    Require(Entry.Number > Previous && Entry.Number <= 32, "PRNs 1 to 32, once each, in order");
    Previous = Entry.Number;
    Require(Entry.Eccentricity >= 0 && Entry.Eccentricity <= 0.1, "eccentricity in bounds");
    Require(Entry.ToaS >= 0 && Entry.ToaS < SecondsPerWeek, "time of applicability in a week");
    Require(Entry.SqrtSemiMajorAxisSqrtM >= 4000 && Entry.SqrtSemiMajorAxisSqrtM <= 8000,
            "sqrt(A) in bounds");
    const double A = Entry.SqrtSemiMajorAxisSqrtM * Entry.SqrtSemiMajorAxisSqrtM;
    const TEcef P = AlmanacPositionEcef(Entry, Time);
    const double R = std::sqrt(P.X * P.X + P.Y * P.Y + P.Z * P.Z);
    Require(std::isfinite(R), "a finite position");
    Require(R >= A * (1 - Entry.Eccentricity) * (1 - 1e-9) &&
                R <= A * (1 + Entry.Eccentricity) * (1 + 1e-9),
            "on its orbit");
  }
  TSkyConfig Config;
  Config.Almanac = Read.Entries;
  TMTRandomity Random;
  Random.MTSeed(1);
  const TSkyView Sky = ComputeSky(
      MakeSkyModel(Config), ParseRfc3339Utc("2026-12-16T12:00:00Z").value(), 45, 7, 0, Random);
  Require(Sky.InView.size() <= Read.Entries.size(), "no more in view than in the almanac");
  return 0;
}
