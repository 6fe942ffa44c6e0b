#include "console/session/scenario_option.h"

#include <iostream>

#include "receiver/serial_endpoint.h"
#include "scenario/scenario_player.h"

namespace {

// A serial port, a virtual port or a paced TCP client carries so many bytes
// a second; a TCP or UDP endpoint otherwise takes what it is given. A run
// without endpoints (the window, or its port box's COM11) is on a port.
bool PlaysOnALine(const TOptions& Options) {
  if (Options.Endpoints.empty()) return true;
  for (const TEndpointOption& Endpoint : Options.Endpoints) {
    switch (Endpoint.Kind) {
      case TEndpointKind::Port:
      case TEndpointKind::Device:
      case TEndpointKind::Virtual:
        return true;
      case TEndpointKind::Tcp:
        if (Options.Pace) return true;
        break;
      case TEndpointKind::Udp:
        break;
    }
  }
  return false;
}

}  // namespace

TScenarioOption LoadScenarioOption(const TOptions& Options) {
  TScenarioOption Result;
  if (!Options.ScenarioPath) return Result;
  TScenarioLoad Load = LoadScenarioFile(*Options.ScenarioPath);
  if (!Load) {
    std::cerr << Load.Error << "\n" << std::flush;
    Result.ExitStatus = ExitBadArguments;
    return Result;
  }
  if (Load.Scenario->LineOverload && PlaysOnALine(Options)) {
    std::cerr << *Load.Scenario->LineOverload << "\n" << std::flush;
    Result.ExitStatus = ExitBadArguments;
    return Result;
  }
  Result.Scenario = std::move(Load.Scenario);
  return Result;
}

uint32_t LineBaudRate(const std::shared_ptr<const TScenario>& Scenario) {
  return Scenario != nullptr ? static_cast<uint32_t>(Scenario->Line.Baud) : DefaultLineBaudRate;
}

void PlayScenario(TReceiver& Receiver, const std::shared_ptr<const TScenario>& Scenario) {
  if (Scenario == nullptr) return;
  Receiver.SetBehaviour(std::make_unique<TScenarioPlayer>(Scenario, Receiver.Random()));
}
