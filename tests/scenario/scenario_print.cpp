// Writes the first COUNT messages of a scenario to standard output, as they
// would go out on the wire, and the log entries of the connect to standard
// error; the generator is seeded with SEED (default 1).
// Usage: gnss_scenario_print SCENARIO COUNT [SEED]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "random/mt_randomity.h"
#include "scenario/scenario.h"
#include "scenario/scenario_player.h"

int main(int ArgumentCount, char** Arguments) {
  if (ArgumentCount < 3 || ArgumentCount > 4) {
    std::cerr << "usage: gnss_scenario_print SCENARIO COUNT [SEED]\n";
    return 2;
  }
  const TScenarioLoad Load = LoadScenarioFile(Arguments[1]);
  if (!Load) {
    std::cerr << Load.Error << "\n";
    return 2;
  }
  const uint64_t Count = std::strtoull(Arguments[2], nullptr, 10);
  TMTRandomity Random;
  Random.MTSeed(ArgumentCount == 4 ? static_cast<uint32_t>(std::strtoul(Arguments[3], nullptr, 10))
                                   : 1u);
  TScenarioPlayer Player(Load.Scenario, Random);
  const auto Print = [](const TLogEntries& Entries) {
    for (const TLogEntry& Entry : Entries) std::cerr << Entry.Text << "\n";
  };
  Print(Player.Connect(std::chrono::system_clock::now()));
  const std::chrono::milliseconds Interval =
      Player.GridInterval().value_or(std::chrono::milliseconds(1000));
  for (uint64_t N = 0; N < Count; ++N) {
    const TStreamMessage Message = Player.Message(N, static_cast<int64_t>(N) * Interval);
    Print(Message.Entries);
    std::fwrite(Message.Bytes.data(), 1, Message.Bytes.size(), stdout);
    Print(Message.EntriesAfter);
    if (Message.Finished) break;
  }
  return 0;
}
