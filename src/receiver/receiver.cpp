#include "receiver/receiver.h"

#include <algorithm>

#include "scenario/scenario_player.h"
#include "toolkit/controls_text.h"

namespace {

constexpr std::chrono::milliseconds FirstMessageDelay(1);
constexpr std::chrono::milliseconds MessageInterval(1000);

}  // namespace

TReceiver::TReceiver(TEventLoop& Loop, TReceiverEndpoint& Endpoint, TReceiverLog& Log)
    : FLoop(Loop),
      FEndpoint(Endpoint),
      FLog(Log),
      FBehaviour(std::make_unique<TScenarioPlayer>(std::make_shared<const TScenario>(), FRandom)),
      FStreamTimer(Loop),
      FFaultTimer(Loop) {
  FEndpoint.SetEvents(this);
  FEndpoint.AddObserver(this);
  FRandom.AddObserver(this);
}

TReceiver::~TReceiver() {
  FEndpoint.SetEvents(nullptr);
  FEndpoint.RemoveObserver(this);
  FRandom.RemoveObserver(this);
}

void TReceiver::SetBehaviour(std::unique_ptr<TReceiverBehaviour> Behaviour) {
  if (FConnected || !Behaviour) return;
  FBehaviour = std::move(Behaviour);
}

bool TReceiver::Connect() {
  if (Reconnect()) return true;
  // A port that did not open names itself, then says why.
  FLog.Entry({}, "Failed to connect to " + FEndpoint.Name() + ".");
  FLog.Entry({}, "Please check the settings and try again.");
  FLog.Entry({}, ConnectFailureReasonMessage(FEndpoint.LastErrorText()));
  return false;
}

bool TReceiver::Reconnect() {
  if (!FEndpoint.Open()) return false;
  // A receiver taken up again after a loss starts its stream afresh.
  StartStream();
  return true;
}

void TReceiver::StartStream() {
  FConnected = true;
  FConnectedAt = FLoop.Now();
  FMessageIndex = 0;
  FAwaitingOutput = false;
  FStreamTimer.StartAfter(FirstMessageDelay, [this] { StreamTick(); });
  LogStamped("Connected, testing...");
  if (FNextBehaviour) FBehaviour = std::move(FNextBehaviour);
  Log(FBehaviour->Connect(std::chrono::system_clock::now()));
  ScheduleFaultChange();
}

void TReceiver::Disconnect() {
  FEndpoint.Close();
  FConnected = false;
  FAwaitingOutput = false;
  FStreamTimer.Stop();
  FFaultTimer.Stop();
  FDelayedReplies.clear();
  if (FNextBehaviour) FBehaviour = std::move(FNextBehaviour);
  LogStamped("Disconnected.");
}

// On the receiver's own beat the next period starts once the message has gone
// out (a serial line takes its wire time), so that a slow write delays the
// stream instead of bunching it; a message that has gone as far as it goes
// at once (to sockets, or dropped) starts it at once. On a grid the next message is due at its
// place counted from the connect, so that late ticks do not add up.
void TReceiver::StreamTick() {
  if (FNextBehaviour) TakeNextBehaviour();
  const std::optional<std::chrono::milliseconds> Grid = FBehaviour->GridInterval();
  TStreamMessage Message = FBehaviour->Message(FMessageIndex++, Elapsed());
  Log(Message.Entries);
  const bool Sends = !Message.Bytes.empty() && !FPaused;
  if (Sends) {
    FLatest = std::move(Message.Bytes);
    ++FCounts.Messages;
    const bool Waits = FEndpoint.SendMessage(FLatest);
    FAwaitingOutput = Waits && !Grid && !Message.Finished;
    for (TReceiverObserver* Observer : FObservers) Observer->MessageSent(FLatest);
  }
  Log(Message.EntriesAfter);
  if (Message.Finished) return;
  if (Grid) {
    const auto Due = FConnectedAt + *Grid * static_cast<int64_t>(FMessageIndex);
    FStreamTimer.StartAt(Due, [this] { StreamTick(); });
  } else if (!FAwaitingOutput) {
    StartNextPeriod();
  }
}

void TReceiver::StartNextPeriod() {
  FAwaitingOutput = false;
  FStreamTimer.StartAfter(MessageInterval, [this] { StreamTick(); });
}

void TReceiver::ScheduleFaultChange() {
  const std::optional<std::chrono::milliseconds> Next = FBehaviour->NextFaultChange();
  if (!Next) {
    FFaultTimer.Stop();
    return;
  }
  FFaultTimer.StartAt(FConnectedAt + *Next, [this] { FaultTick(); });
}

void TReceiver::FaultTick() {
  Log(FBehaviour->FaultChangesUntil(Elapsed()));
  ScheduleFaultChange();
}

// The reply goes out before its line is logged.
void TReceiver::OnLine(TClientId Client, std::string Line) {
  TAnswer Answer = FBehaviour->Answer(Line, Elapsed());
  if (!Answer.Reply) ++FCounts.Unanswered;
  if (Answer.Reply) {
    if (Answer.Delay.count() <= 0) {
      ++FCounts.Replies;
      FEndpoint.Reply(Client, *Answer.Reply);
    } else {
      TLoopTimer& Timer = FDelayedReplies.emplace_back(FLoop);
      const auto Entry = std::prev(FDelayedReplies.end());
      Timer.StartAfter(Answer.Delay, [this, Client, Reply = std::move(*Answer.Reply), Entry] {
        // Runs from a copy: the timer goes with its list entry.
        const std::string Bytes = Reply;
        FDelayedReplies.erase(Entry);
        if (!FEndpoint.IsOpen()) return;
        ++FCounts.Replies;
        FEndpoint.Reply(Client, Bytes);
      });
    }
  }
  Log(Answer.Entries);
}

void TReceiver::OnLost(const std::string& Reason) {
  FDelayedReplies.clear();
  if (FAwaitingOutput) StartNextPeriod();
  LogStamped(ConnectionLostMessage(Reason));
  const std::vector<TReceiverObserver*> Observers = FObservers;
  for (TReceiverObserver* Observer : Observers) Observer->EndpointLost(Reason);
}

void TReceiver::OnEndpointEntry(const std::string& Text) {
  LogStamped(Text);
}

// A stalled line drops the stream's messages whole until it moves again; the
// beat goes on meanwhile.
void TReceiver::OnOutputStalled() {
  ++FCounts.Stalls;
  if (FAwaitingOutput) StartNextPeriod();
  LogStamped(OutputStalledMessage());
}

void TReceiver::OnOutputResumed(uint32_t Dropped) {
  LogStamped(OutputResumedMessage(Dropped));
}

void TReceiver::OnOutputIdle() {
  if (FAwaitingOutput && FConnected) StartNextPeriod();
}

void TReceiver::Written(std::string_view, const std::string&, uint32_t, bool Dropped) {
  if (Dropped) ++FCounts.Dropped;
}

void TReceiver::StartFault(TFaultKind Kind, std::optional<std::chrono::milliseconds> For) {
  if (!FConnected) return;
  Log(FBehaviour->StartFault(Kind, For, Elapsed()));
  ScheduleFaultChange();
}

void TReceiver::EndFault(TFaultKind Kind) {
  if (!FConnected) return;
  Log(FBehaviour->EndFault(Kind, Elapsed()));
  ScheduleFaultChange();
}

// A stream that has finished (a replay played to its end) is started again
// for the new behaviour at once.
void TReceiver::PlayNext(std::unique_ptr<TReceiverBehaviour> Behaviour) {
  if (!Behaviour) return;
  if (!FConnected) {
    FBehaviour = std::move(Behaviour);
    return;
  }
  FNextBehaviour = std::move(Behaviour);
  if (!FStreamTimer.Pending() && !FAwaitingOutput) {
    FStreamTimer.StartAfter(std::chrono::milliseconds(0), [this] { StreamTick(); });
  }
}

std::string TReceiver::ScenarioName() const {
  return (FNextBehaviour ? FNextBehaviour : FBehaviour)->ScenarioName();
}

// As at a connect, from this moment: the time line, the message count and a
// route start afresh; the faults of the old behaviour end first.
void TReceiver::TakeNextBehaviour() {
  TLogEntries Ended;
  for (std::size_t Index = 0; Index < FaultKindCount; ++Index) {
    const auto Kind = static_cast<TFaultKind>(Index);
    if (!FBehaviour->FaultInForce(Kind)) continue;
    const TFaultChange Change{Kind, false, Elapsed()};
    Ended.emplace_back(true, Change.LogEntry(),
                       TFaultNote{std::string(FaultKindName(Kind)), false});
  }
  Log(Ended);
  FBehaviour = std::move(FNextBehaviour);
  FConnectedAt = FLoop.Now();
  FMessageIndex = 0;
  Log(FBehaviour->Connect(std::chrono::system_clock::now()));
  ScheduleFaultChange();
}

void TReceiver::Log(const TLogEntries& Entries) {
  for (const TLogEntry& Entry : Entries) {
    const std::string Text = Entry.IsReceivedBytes ? BytesAsText(Entry.Text) : Entry.Text;
    if (Entry.Stamped) {
      LogStamped(Text);
    } else {
      FLog.Entry({}, Text);
    }
    if (Entry.Fault) FLog.FaultChanged(Entry.Fault->Kind, Entry.Fault->Started);
  }
}

void TReceiver::LogStamped(const std::string& Text) {
  FLog.Entry(LogStamp(), Text);
}

std::chrono::milliseconds TReceiver::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(FLoop.Now() - FConnectedAt);
}
