// TReceiverSession: one receiver as both programs run it, assembled in one
// place: its endpoint, the receiver, its reconnects, and its log to where the
// program shows it (TSessionOutput: the window's list, standard output) and
// to the transcript. It lives on the loop's thread, like the receiver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loop/event_loop.h"
#include "loop/loop_timer.h"
#include "receiver/receiver.h"
#include "receiver/receiver_endpoint.h"
#include "receiver/receiver_log.h"
#include "scenario/scenario.h"

class TTranscript;
class TTranscriptChannel;

// What a session tells the program that shows it; from the loop's thread.
class TSessionOutput {
 public:
  virtual ~TSessionOutput() = default;
  // One log entry: Stamp is "[date time] " or empty for a plain entry.
  virtual void SessionEntry(const std::string& Stamp, const std::string& Text) = 0;
  // The receiver's generator was seeded with Seed.
  virtual void SessionSeeded(uint32_t /*Seed*/) {}
  // A stream message was handed to the endpoint.
  virtual void SessionMessageSent(const std::string& /*Message*/) {}
  // The endpoint was lost, after the entry about it; without reconnects the
  // receiver stays connected until told otherwise.
  virtual void SessionLost(const std::string& /*Reason*/) {}
};

// Watches a session's log entries as they are written (the control
// channel's watch); from the loop's thread. It changes nothing.
class TSessionWatcher {
 public:
  virtual ~TSessionWatcher() = default;
  virtual void SessionEntry(const std::string& Stamp, const std::string& Text) = 0;
};

struct TSessionOptions {
  // Names the session in the transcript's records; empty for a run of one.
  std::string TranscriptName;
  TTranscript* Transcript = nullptr;
  std::shared_ptr<const TScenario> Scenario;  // nullptr: the recorded receiver
  // Take a lost endpoint up again once a second (a run without a window).
  bool Reconnect = false;
};

class TReceiverSession final : private TReceiverLog, private TReceiverObserver {
 public:
  // Loop and Output must outlive the session.
  TReceiverSession(TEventLoop& Loop, std::unique_ptr<TReceiverEndpoint> Endpoint,
                   const TSessionOptions& Options, TSessionOutput& Output);
  ~TReceiverSession() override;
  TReceiverSession(const TReceiverSession&) = delete;
  TReceiverSession& operator=(const TReceiverSession&) = delete;

  TReceiver& Receiver() { return FReceiver; }
  TReceiverEndpoint& Endpoint() { return *FEndpoint; }

  // With the failure entries when it does not open.
  bool Connect() { return FReceiver.Connect(); }
  void Disconnect();
  // The end of a run: no more reconnects, the endpoint closed without an
  // entry.
  void Close();

  // A change made from outside while it runs (the control channel): the
  // stamped entry Text and a transcript record of kind "control" naming the
  // command Command.
  void ControlEntry(const std::string& Command, const std::string& Text);

  // Watchers are told in the order they were added; each must outlive its
  // membership.
  void AddWatcher(TSessionWatcher* Watcher) { FWatchers.push_back(Watcher); }
  void RemoveWatcher(TSessionWatcher* Watcher) { std::erase(FWatchers, Watcher); }

 private:
  void Entry(const std::string& Stamp, const std::string& Text) override;
  void Seeded(uint32_t Seed) override;
  void FaultChanged(const std::string& Kind, bool Started) override;
  void MessageSent(const std::string& Message) override;
  void EndpointLost(const std::string& Reason) override;
  void TryReconnect();

  TSessionOutput& FOutput;
  std::unique_ptr<TReceiverEndpoint> FEndpoint;
  std::unique_ptr<TTranscriptChannel> FTranscript;
  const bool FReconnect;
  TReceiver FReceiver;
  TLoopTimer FReconnectTimer;
  std::vector<TSessionWatcher*> FWatchers;
};
