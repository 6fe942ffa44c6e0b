// How long one epoch's sky takes: ComputeSky for the four systems on their
// nominal orbits, from a receiver moving along a route (mid-latitudes to
// the pole), an epoch each 100 ms of scenario time.
//
// Usage: gnss-sky-time [EPOCHS]
// Prints one JSON object: {"epochs": N, "microseconds": [per epoch, in
// batches of 100], "in_view": mean satellites in view}.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "random/mt_randomity.h"
#include "scenario/sky_model.h"

namespace {

using TClock = std::chrono::steady_clock;

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  const long Epochs = ArgumentCount > 1 ? std::strtol(Arguments[1], nullptr, 10) : 100000;
  if (Epochs < 100) {
    std::fprintf(stderr, "usage: gnss-sky-time [EPOCHS >= 100]\n");
    return 2;
  }
  TSkyConfig Config;
  Config.Systems = {TGnssSystem::Gps, TGnssSystem::Glonass, TGnssSystem::Galileo,
                    TGnssSystem::Beidou};
  const TSkyModel Model = MakeSkyModel(Config);
  TMTRandomity Random;
  Random.MTSeed(1);
  const TUtcTime Start = ParseRfc3339Utc("2026-12-16T00:00:00Z").value();

  // Batches of 100 epochs, each timed whole: the clock's own cost stays out
  // of a figure of some microseconds.
  constexpr int Batch = 100;
  std::vector<double> PerEpoch;
  double InView = 0;
  for (long First = 0; First + Batch <= Epochs; First += Batch) {
    const TClock::time_point Begin = TClock::now();
    for (long N = First; N < First + Batch; ++N) {
      const double Lat = 40 + 50.0 * static_cast<double>(N) / static_cast<double>(Epochs);
      const TSkyView Sky =
          ComputeSky(Model, Start + std::chrono::milliseconds(100 * N), Lat, -73.9, 30, Random);
      InView += static_cast<double>(Sky.InView.size());
    }
    const double Micro = std::chrono::duration<double, std::micro>(TClock::now() - Begin).count();
    PerEpoch.push_back(Micro / Batch);
  }
  std::printf("{\"epochs\": %ld, \"in_view\": %.1f, \"microseconds\": [", Epochs,
              InView / static_cast<double>(PerEpoch.size() * Batch));
  for (std::size_t Index = 0; Index < PerEpoch.size(); ++Index)
    std::printf("%s%.3f", Index > 0 ? ", " : "", PerEpoch[Index]);
  std::printf("]}\n");
  return 0;
}
