/*
 * Owns one endpoint and the receiver bound to it, and serves as that receiver's log and observer.
 * Each log entry goes to the program's output, the transcript channel and any watchers. A lost
 * endpoint, with reconnects on, arms a one-second timer that retries until the receiver is back or
 * Disconnect or Close stops it.
 */
#include "console/session/receiver_session.h"

#include <chrono>

#include "console/session/scenario_option.h"
#include "console/session/transcript.h"

namespace {

constexpr std::chrono::seconds ReconnectInterval(1);

}  // namespace

TReceiverSession::TReceiverSession(TEventLoop& Loop, std::unique_ptr<TReceiverEndpoint> Endpoint,
                                   const TSessionOptions& Options, TSessionOutput& Output)
    : FOutput(Output),
      FEndpoint(std::move(Endpoint)),
      FReconnect(Options.Reconnect),
      FReceiver(Loop, *FEndpoint, *this),
      FReconnectTimer(Loop) {
  if (Options.Transcript != nullptr) {
    FTranscript = std::make_unique<TTranscriptChannel>(*Options.Transcript, Options.TranscriptName);
    FEndpoint->AddObserver(FTranscript.get());
  }
  FReceiver.AddObserver(this);
  // Played only once the session observes the receiver.
  PlayScenario(FReceiver, Options.Scenario);
}

TReceiverSession::~TReceiverSession() {
  // Removed before members go: FTranscript is destroyed before FEndpoint, which would otherwise
  // still call it.
  FReceiver.RemoveObserver(this);
  if (FTranscript) FEndpoint->RemoveObserver(FTranscript.get());
}

void TReceiverSession::Disconnect() {
  // The timer stops first, so that a pending retry cannot reconnect after the disconnect.
  FReconnectTimer.Stop();
  FReceiver.Disconnect();
}

void TReceiverSession::Close() {
  FReconnectTimer.Stop();
  FEndpoint->Close();
}

void TReceiverSession::Entry(const std::string& Stamp, const std::string& Text) {
  FOutput.SessionEntry(Stamp, Text);
  if (FTranscript) FTranscript->LogEntry(Stamp + Text);
  // A copy: a watcher may leave on the way (its connection closed).
  const std::vector<TSessionWatcher*> Watchers = FWatchers;
  for (TSessionWatcher* Watcher : Watchers) Watcher->SessionEntry(Stamp, Text);
}

void TReceiverSession::ControlEntry(const std::string& Command, const std::string& Text) {
  // Through Entry, so a control change reaches output, transcript and watchers like any entry.
  Entry(LogStamp(), Text);
  if (FTranscript) FTranscript->Control(Command, Text);
}

void TReceiverSession::Seeded(uint32_t Seed) {
  FOutput.SessionSeeded(Seed);
  if (FTranscript) FTranscript->Seeded(Seed);
}

void TReceiverSession::FaultChanged(const std::string& Kind, bool Started) {
  // Fault changes go to the transcript only, not to the output.
  if (FTranscript) FTranscript->FaultChanged(Kind, Started);
}

void TReceiverSession::MessageSent(const std::string& Message) {
  FOutput.SessionMessageSent(Message);
}

void TReceiverSession::EndpointLost(const std::string& Reason) {
  if (FReconnect) FReconnectTimer.StartAfter(ReconnectInterval, [this] { TryReconnect(); });
  FOutput.SessionLost(Reason);
}

void TReceiverSession::TryReconnect() {
  // Each failed attempt re-arms the timer, one second apart.
  if (!FReceiver.Reconnect()) {
    FReconnectTimer.StartAfter(ReconnectInterval, [this] { TryReconnect(); });
  }
}
