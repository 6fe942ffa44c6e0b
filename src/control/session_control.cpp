/*
 * Adapts each receiver session to the control server's target interface and owns those adapters. A
 * TSessionTarget builds a status snapshot from its session's receiver and endpoint, passes fault,
 * pause, move, reply and scenario orders on to the receiver, and, as a watcher of the session,
 * relays each session log entry to the server under the target's name. TSessionControl holds the
 * targets and the server that reaches them through Targets.
 */
#include "control/session_control.h"

#include <iostream>

#include "scenario/scenario_player.h"

class TSessionControl::TSessionTarget final : public TControlTarget, private TSessionWatcher {
 public:
  TSessionTarget(TReceiverSession& Session, std::string Name, TControlServer& Server)
      : FSession(Session), FName(std::move(Name)), FServer(Server) {
    // The watcher is registered here and removed in the destructor, so registration lasts exactly
    // as long as the target, which is why the session must outlive it.
    FSession.AddWatcher(this);
  }
  ~TSessionTarget() override { FSession.RemoveWatcher(this); }

  // An empty name is resolved on every call, so the target always reports the endpoint's current
  // name rather than the one it had when added.
  std::string Name() const override { return FName.empty() ? FSession.Endpoint().Name() : FName; }

  TControlStatus Status() const override {
    TReceiver& Receiver = FSession.Receiver();
    TControlStatus Status;
    Status.Connected = Receiver.Connected();
    Status.Open = FSession.Endpoint().IsOpen();
    // ClientCount is optional; when it gives nothing, Status.Clients keeps its default.
    if (const auto Clients = FSession.Endpoint().ClientCount()) Status.Clients = *Clients;
    Status.Seed = Receiver.Seed();
    Status.Scenario = Receiver.ScenarioName();
    Status.Paused = Receiver.Paused();
    for (std::size_t Index = 0; Index < FaultKindCount; ++Index) {
      const auto Kind = static_cast<TFaultKind>(Index);
      // Faults are listed only while the receiver is connected, so a disconnected receiver reports
      // no faults at all.
      if (Receiver.Connected() && Receiver.FaultInForce(Kind))
        Status.Faults.emplace_back(FaultKindName(Kind));
    }
    Status.LatestMessage = Receiver.LatestMessage();
    const TReceiverCounts& Counts = Receiver.Counts();
    Status.Messages = Counts.Messages;
    Status.Replies = Counts.Replies;
    Status.Unanswered = Counts.Unanswered;
    Status.Dropped = Counts.Dropped;
    Status.Stalls = Counts.Stalls;
    return Status;
  }

  void StartFault(TFaultKind Kind, std::optional<std::chrono::milliseconds> For) override {
    FSession.Receiver().StartFault(Kind, For);
  }
  void EndFault(TFaultKind Kind) override { FSession.Receiver().EndFault(Kind); }
  void Pause() override { FSession.Receiver().Pause(); }
  void Resume() override { FSession.Receiver().Resume(); }
  std::string CannotMove() const override { return FSession.Receiver().CannotMove(); }
  void Move(const TMoveOrder& Order) override { FSession.Receiver().Move(Order); }
  void ChangeReply(const TReplyOrder& Order) override { FSession.Receiver().ChangeReply(Order); }
  void PlayScenario(std::shared_ptr<const TScenario> Scenario) override {
    TReceiver& Receiver = FSession.Receiver();
    // The player draws on the receiver's own random source.
    Receiver.PlayNext(std::make_unique<TScenarioPlayer>(std::move(Scenario), Receiver.Random()));
  }
  void ControlEntry(const std::string& Command, const std::string& Text) override {
    FSession.ControlEntry(Command, Text);
  }

 private:
  // The stamp is joined to the text with no separator, and the name is read at each entry.
  void SessionEntry(const std::string& Stamp, const std::string& Text) override {
    FServer.Entry(Name(), Stamp + Text);
  }

  TReceiverSession& FSession;
  const std::string FName;
  TControlServer& FServer;
};

TSessionControl::TSessionControl(TEventLoop& Loop, std::function<void()> OnStop,
                                 std::chrono::milliseconds StallLimit)
    : FServer(Loop, *this, std::move(OnStop), StallLimit) {}

TSessionControl::~TSessionControl() {
  FServer.Close();
  // FServer is declared after FTargets, so default member destruction would destroy the server
  // first; clearing the targets here removes their watchers while the server object is still alive
  // for any entry they relay.
  FTargets.clear();
}

void TSessionControl::Add(TReceiverSession& Session, const std::string& Name) {
  // Name may be empty; the target then follows its endpoint's name.
  FTargets.push_back(std::make_unique<TSessionTarget>(Session, Name, FServer));
}

// The pointers are non-owning and stay valid only as long as the targets are held.
std::vector<TControlTarget*> TSessionControl::Targets() {
  std::vector<TControlTarget*> Targets;
  Targets.reserve(FTargets.size());
  for (const auto& Target : FTargets) Targets.push_back(Target.get());
  return Targets;
}

bool ControlAddressOption(const TOptions& Options, std::optional<TControlAddress>& Address) {
  // Address is cleared first, so both an absent option and a failed parse leave it empty.
  Address.reset();
  if (!Options.ControlAddress) return true;
  TControlAddress Parsed;
  std::string Error;
  if (!ParseControlAddress(*Options.ControlAddress, Parsed, Error)) {
    std::cerr << ProgramName << ": option '--control': " << Error << "\n" << std::flush;
    return false;
  }
  // Address is written only after a successful parse.
  Address = Parsed;
  return true;
}
