// Receivers for the control requests' tests: each records what it was told,
// so that a test sees what a request did and, as much, what it left alone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/control_commands.h"

// Records each command it gets as a line of text in Calls, in the order the request issued them,
// so a test can check both what was done and its order; Move and ChangeReply also keep the whole
// order object.
class TFakeTarget final : public TControlTarget {
 public:
  // Passing Route as false makes CannotMove give a reason, so a test can see a move request turn
  // this target down.
  explicit TFakeTarget(std::string Name, bool Route = true)
      : FName(std::move(Name)), FRoute(Route) {}

  std::string Name() const override { return FName; }
  TControlStatus Status() const override { return Current; }
  // Logs "start", the kind's name and, when a duration is given, its millisecond count; a 500 ms
  // fault gives "start <name> 500".
  void StartFault(TFaultKind Kind, std::optional<std::chrono::milliseconds> For) override {
    Calls.push_back("start " + std::string(FaultKindName(Kind)) +
                    (For ? " " + std::to_string(For->count()) : std::string()));
  }
  void EndFault(TFaultKind Kind) override {
    Calls.push_back("end " + std::string(FaultKindName(Kind)));
  }
  void Pause() override { Calls.push_back("pause"); }
  void Resume() override { Calls.push_back("resume"); }
  // An empty string means the target can move; any other text is the reason it can't.
  std::string CannotMove() const override { return FRoute ? "" : "it plays no route"; }
  void Move(const TMoveOrder& Order) override {
    Moves.push_back(Order);
    Calls.push_back("move");
  }
  void ChangeReply(const TReplyOrder& Order) override {
    Replies.push_back(Order);
    Calls.push_back("reply");
  }
  void PlayScenario(std::shared_ptr<const TScenario> Scenario) override {
    Calls.push_back("scenario " + Scenario->Name);
  }
  // Kept apart from Calls, so a test can check what was logged without it mixing with the
  // commands.
  void ControlEntry(const std::string& Command, const std::string& Text) override {
    Entries.push_back(Command + " | " + Text);
  }

  // Set by the test; Status returns it as it stands.
  TControlStatus Current;
  std::vector<std::string> Calls;
  std::vector<std::string> Entries;
  std::vector<TMoveOrder> Moves;
  std::vector<TReplyOrder> Replies;

 private:
  const std::string FName;
  const bool FRoute;
};

class TFakeHost final : public TControlHost {
 public:
  // Each target lives in its own heap object, so these raw pointers stay valid when Receivers
  // grows.
  std::vector<TControlTarget*> Targets() override {
    std::vector<TControlTarget*> All;
    for (auto& Target : Receivers) All.push_back(Target.get());
    return All;
  }
  TScenarioLoad LoadScenario(const std::string& File) override {
    // With no Loader set, the base class's loading is used.
    return Loader ? Loader(File) : TControlHost::LoadScenario(File);
  }
  TFakeTarget& Add(std::string Name, bool Route = true) {
    // Returns the new target, so a test can set Current or read Calls on it; the reference
    // survives later calls to Add.
    return *Receivers.emplace_back(std::make_unique<TFakeTarget>(std::move(Name), Route));
  }

  std::vector<std::unique_ptr<TFakeTarget>> Receivers;
  // Loads scenarios instead of the files, when set.
  std::function<TScenarioLoad(const std::string& File)> Loader;
};
