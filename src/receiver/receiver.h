// TReceiver: one emulated receiver. Its generator, its behaviour (what it
// sends and answers), its stream timer, its endpoint and its log belong to
// it alone, so that any number of receivers share one process and one event
// loop without touching one another.
//
// Connected, it sends a stream message when its stream timer ticks (the
// first 1 ms after the connect, each next one 1000 ms after the write of the
// last, unless the behaviour sets a beat of its own) and answers each line
// that arrives. A lost endpoint does not stop the stream: its messages go
// nowhere until the endpoint is opened again, and the draws go on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "random/mt_randomity.h"
#include "receiver/receiver_behaviour.h"
#include "receiver/receiver_endpoint.h"
#include "receiver/receiver_log.h"
#include "toolkit/timer.h"

class TReceiver final : private TEndpointEvents {
 public:
  // Endpoint, StreamTimer and Log must outlive the receiver. StreamTimer is
  // the receiver's to set from now on (the window passes its own component).
  // The behaviour is the recorded receiver, drawing from Random().
  TReceiver(TReceiverEndpoint& Endpoint, TTimer& StreamTimer, TReceiverLog& Log);
  ~TReceiver() override;
  TReceiver(const TReceiver&) = delete;
  TReceiver& operator=(const TReceiver&) = delete;

  TMTRandomity& Random() { return FRandom; }
  // Puts Behaviour in place of the recorded receiver; while disconnected.
  void SetBehaviour(std::unique_ptr<TReceiverBehaviour> Behaviour);

  // Opens the endpoint and starts the stream, with a stamped entry; when it
  // does not open, the three failure entries instead, and false.
  bool Connect();
  // The same without the failure entries: for taking a lost endpoint up
  // again.
  bool Reconnect();
  // Closes the endpoint and stops the stream, with a stamped entry.
  void Disconnect();

  TReceiverEndpoint& Endpoint() { return FEndpoint; }
  // The stream message sent last ("" before the first).
  const std::string& LatestMessage() const { return FLatest; }

  // Told each stream message as it has been sent.
  std::function<void(const std::string& Message)> OnMessageSent;
  // Told when the endpoint was lost, after the entry about it.
  std::function<void(const std::string& Reason)> OnEndpointLost;

 private:
  void StartStream();
  void StreamTick();
  void ScheduleFaultChange();
  void FaultTick();
  void SendReply(TClientId Client, const std::string& Reply);
  void Log(const TLogEntries& Entries);
  void LogStamped(const std::string& Text);
  std::chrono::milliseconds Elapsed() const;

  void OnLine(TClientId Client, std::string Line) override;
  void OnLost(const std::string& Reason) override;
  void OnEndpointEntry(const std::string& Text) override;
  void OnOutputStalled() override;
  void OnOutputResumed(uint32_t Dropped) override;

  TReceiverEndpoint& FEndpoint;
  TTimer& FStreamTimer;
  TReceiverLog& FLog;
  TMTRandomity FRandom;
  std::unique_ptr<TReceiverBehaviour> FBehaviour;
  std::chrono::steady_clock::time_point FConnectedAt;
  uint64_t FMessageIndex = 0;
  std::string FLatest;
  TTimer FFaultTimer;
  // Replies that wait for their delay, each with its own one-shot timer.
  std::list<TTimer> FDelayedReplies;
};
