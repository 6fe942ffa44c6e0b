#include "console/session/scenario_option.h"

#include <iostream>

#include "scenario/scenario_player.h"

TScenarioOption LoadScenarioOption(const TOptions& Options) {
  TScenarioOption Result;
  if (!Options.ScenarioPath) return Result;
  TScenarioLoad Load = LoadScenarioFile(*Options.ScenarioPath);
  if (!Load) {
    std::cerr << Load.Error << "\n" << std::flush;
    Result.ExitStatus = ExitBadArguments;
    return Result;
  }
  Result.Scenario = std::move(Load.Scenario);
  return Result;
}

void PlayScenario(TReceiver& Receiver, const std::shared_ptr<const TScenario>& Scenario) {
  if (Scenario == nullptr) return;
  Receiver.SetBehaviour(std::make_unique<TScenarioPlayer>(Scenario, Receiver.Random()));
}
