// --scenario: the file is loaded and checked before anything starts, and
// every receiver then plays it with a player of its own.
#pragma once

#include <memory>
#include <optional>

#include "console/cli/command_line.h"
#include "receiver/receiver.h"
#include "scenario/scenario.h"

// The scenario of the command line (nullptr without --scenario), or an exit
// status after writing "FILE:LINE:COLUMN: what is wrong" to standard error.
struct TScenarioOption {
  std::shared_ptr<const TScenario> Scenario;
  std::optional<int> ExitStatus;
};
TScenarioOption LoadScenarioOption(const TOptions& Options);

// The rate of the scenario's line: 19200 without a scenario.
uint32_t LineBaudRate(const std::shared_ptr<const TScenario>& Scenario);

// Lets Receiver play Scenario with its own generator; nothing without one.
void PlayScenario(TReceiver& Receiver, const std::shared_ptr<const TScenario>& Scenario);
