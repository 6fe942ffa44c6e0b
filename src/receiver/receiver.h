// TReceiver: one emulated receiver. Its generator, its behaviour (what it
// sends and answers), its timers, its endpoint and its log belong to it alone,
// so that any number of receivers share one process and one event loop
// without touching one another; none of them ever waits.
//
// Connected, it sends the first stream message 1 ms after the connect and
// each next one 1000 ms after the last has gone out (unless the behaviour sets
// a beat of its own), and answers each line that arrives. A lost endpoint does
// not stop the stream: its messages go nowhere until the endpoint is opened
// again, and the draws go on.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loop/event_loop.h"
#include "loop/loop_timer.h"
#include "random/mt_randomity.h"
#include "receiver/receiver_endpoint.h"
#include "receiver/receiver_log.h"
#include "scenario/receiver_behaviour.h"

// Watches a receiver for what the operator sees besides its log.
class TReceiverObserver {
 public:
  virtual ~TReceiverObserver() = default;
  // A stream message has been handed to the endpoint.
  virtual void MessageSent(const std::string& /*Message*/) {}
  // The endpoint was lost, after the entry about it.
  virtual void EndpointLost(const std::string& /*Reason*/) {}
};

// What a receiver has done since it was made, for a status report.
struct TReceiverCounts {
  uint64_t Messages = 0;    // stream messages handed to the endpoint
  uint64_t Replies = 0;     // replies handed to the endpoint
  uint64_t Unanswered = 0;  // lines received and not answered
  uint64_t Dropped = 0;     // messages and replies dropped whole (per client on TCP)
  uint64_t Stalls = 0;      // times the output stalled
};

class TReceiver final : private TEndpointEvents,
                        private TEndpointObserver,
                        private TMTRandomityObserver {
 public:
  // Loop, Endpoint and Log must outlive the receiver. The behaviour is the
  // recorded receiver, drawing from Random().
  TReceiver(TEventLoop& Loop, TReceiverEndpoint& Endpoint, TReceiverLog& Log);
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
  // True from a connect to the disconnect (a lost endpoint included).
  bool Connected() const { return FConnected; }

  TReceiverEndpoint& Endpoint() { return FEndpoint; }
  // The stream message sent last ("" before the first).
  const std::string& LatestMessage() const { return FLatest; }

  const TReceiverCounts& Counts() const { return FCounts; }
  // The seed of its generator, once seeded.
  std::optional<uint32_t> Seed() const { return FSeed; }

  // Orders while it runs (the control channel), on the loop's thread; each
  // logs what its behaviour says of it.
  // While paused, the stream's messages are drawn on their beat and not sent;
  // lines are answered as ever.
  void Pause() { FPaused = true; }
  void Resume() { FPaused = false; }
  bool Paused() const { return FPaused; }
  // While connected.
  void StartFault(TFaultKind Kind, std::optional<std::chrono::milliseconds> For);
  void EndFault(TFaultKind Kind);
  bool FaultInForce(TFaultKind Kind) const { return FBehaviour->FaultInForce(Kind); }
  // "" when Move takes effect, else why not.
  std::string CannotMove() const { return FBehaviour->CannotMove(); }
  void Move(const TMoveOrder& Order) { FBehaviour->Move(Order); }
  void ChangeReply(const TReplyOrder& Order) { FBehaviour->ChangeReply(Order); }
  // Behaviour takes over at the next stream message, as at a connect (the
  // faults in force end with the one it replaces); at once while
  // disconnected.
  void PlayNext(std::unique_ptr<TReceiverBehaviour> Behaviour);
  // The name of the scenario played (or about to be), "" for none.
  std::string ScenarioName() const;

  // Observers are told in the order they were added; each must outlive its
  // membership.
  void AddObserver(TReceiverObserver* Observer) { FObservers.push_back(Observer); }
  void RemoveObserver(TReceiverObserver* Observer) { std::erase(FObservers, Observer); }

 private:
  void StartStream();
  void StreamTick();
  void StartNextPeriod();
  void ScheduleFaultChange();
  void FaultTick();
  void Log(const TLogEntries& Entries);
  void LogStamped(const std::string& Text);
  std::chrono::milliseconds Elapsed() const;

  void OnLine(TClientId Client, std::string Line) override;
  void OnLost(const std::string& Reason) override;
  void OnEndpointEntry(const std::string& Text) override;
  void OnOutputStalled() override;
  void OnOutputResumed(uint32_t Dropped) override;
  void OnOutputIdle() override;

  void Seeded(uint32_t Seed) override {
    FSeed = Seed;
    FLog.Seeded(Seed);
  }
  void Written(std::string_view Client, const std::string& Text, uint32_t Written,
               bool Dropped) override;
  void TakeNextBehaviour();

  TEventLoop& FLoop;
  TReceiverEndpoint& FEndpoint;
  TReceiverLog& FLog;
  TMTRandomity FRandom;
  std::unique_ptr<TReceiverBehaviour> FBehaviour;
  TLoopTime FConnectedAt{};
  uint64_t FMessageIndex = 0;
  std::string FLatest;
  bool FConnected = false;
  // The stream message sent last has not gone out yet: the next period starts
  // when it has.
  bool FAwaitingOutput = false;
  TLoopTimer FStreamTimer;
  TLoopTimer FFaultTimer;
  // Replies that wait for their delay, each with its own one-shot timer.
  std::list<TLoopTimer> FDelayedReplies;
  std::vector<TReceiverObserver*> FObservers;
  TReceiverCounts FCounts;
  std::optional<uint32_t> FSeed;
  bool FPaused = false;
  std::unique_ptr<TReceiverBehaviour> FNextBehaviour;
};
