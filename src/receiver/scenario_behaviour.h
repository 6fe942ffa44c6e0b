// A scenario played as a receiver's behaviour: the player's decisions turned
// into what a receiver sends and logs. Without a scenario this is the recorded
// receiver, draw for draw, so that both go through one code path.
#pragma once

#include <memory>

#include "random/mt_randomity.h"
#include "receiver/receiver_behaviour.h"
#include "scenario/scenario.h"
#include "scenario/scenario_player.h"

class TScenarioBehaviour final : public TReceiverBehaviour {
 public:
  // Scenario may be nullptr (the recorded receiver). Random must outlive the
  // object.
  TScenarioBehaviour(std::shared_ptr<const TScenario> Scenario, TMTRandomity& Random)
      : FPlayer(std::move(Scenario), Random) {}

  TLogEntries Connect(std::chrono::system_clock::time_point UtcNow) override;
  std::optional<std::chrono::milliseconds> GridInterval() const override;
  TStreamMessage Message(uint64_t Index, std::chrono::milliseconds Elapsed) override;
  TLogEntries FaultChangesUntil(std::chrono::milliseconds Elapsed) override;
  std::optional<std::chrono::milliseconds> NextFaultChange() const override;
  TAnswer Answer(std::string_view Line, std::chrono::milliseconds Elapsed) override;

 private:
  TScenarioPlayer FPlayer;
};
