#include "receiver/receiver.h"

#include <algorithm>

#include "receiver/scenario_behaviour.h"

namespace {

constexpr uint32_t FirstMessageDelayMs = 1;
constexpr uint32_t MessageIntervalMs = 1000;

uint32_t TimerMs(std::chrono::milliseconds Span) {
  return static_cast<uint32_t>(
      std::clamp<std::chrono::milliseconds::rep>(Span.count(), 1, UINT32_MAX));
}

}  // namespace

TReceiver::TReceiver(TReceiverEndpoint& Endpoint, TTimer& StreamTimer, TReceiverLog& Log)
    : FEndpoint(Endpoint),
      FStreamTimer(StreamTimer),
      FLog(Log),
      FBehaviour(std::make_unique<TScenarioBehaviour>(nullptr, FRandom)) {
  FEndpoint.SetEvents(this);
  FRandom.OnSeed = [this](uint32_t Seed) { FLog.Seeded(Seed); };
  FFaultTimer.SetEnabled(false);
}

TReceiver::~TReceiver() {
  FStreamTimer.SetEnabled(false);
  FStreamTimer.SetOnTimer(nullptr);
  FEndpoint.SetEvents(nullptr);
  FRandom.OnSeed = nullptr;
}

void TReceiver::SetBehaviour(std::unique_ptr<TReceiverBehaviour> Behaviour) {
  if (FEndpoint.IsOpen() || !Behaviour) return;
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
  StartStream();
  return true;
}

void TReceiver::StartStream() {
  FConnectedAt = std::chrono::steady_clock::now();
  FMessageIndex = 0;
  FStreamTimer.SetOnTimer([this](TObject*) { StreamTick(); });
  FStreamTimer.SetInterval(FirstMessageDelayMs);
  FStreamTimer.SetEnabled(true);
  LogStamped("Connected, testing...");
  Log(FBehaviour->Connect(std::chrono::system_clock::now()));
  ScheduleFaultChange();
}

void TReceiver::Disconnect() {
  FEndpoint.Close();
  FStreamTimer.SetEnabled(false);
  FFaultTimer.SetEnabled(false);
  FDelayedReplies.clear();
  LogStamped("Disconnected.");
}

// The countdown stops while the message goes out, and the next period starts
// as soon as its write has ended, before the log and the observers have
// their turn: a write that waits delays the stream instead of bunching it,
// and the bookkeeping after it does not stretch the beat. On a beat of its
// own the stream keeps the timer's periods.
void TReceiver::StreamTick() {
  const std::optional<std::chrono::milliseconds> Grid = FBehaviour->GridInterval();
  if (!Grid) FStreamTimer.SetInterval(0);
  TStreamMessage Message = FBehaviour->Message(FMessageIndex++, Elapsed());
  Log(Message.Entries);
  const bool Sends = !Message.Bytes.empty();
  if (Sends) {
    FLatest = std::move(Message.Bytes);
    FEndpoint.SendMessage(FLatest);
  }
  if (Message.Finished) {
    FStreamTimer.SetEnabled(false);
  } else if (!Grid) {
    FStreamTimer.SetInterval(MessageIntervalMs);
  }
  if (Sends && OnMessageSent) OnMessageSent(FLatest);
  Log(Message.EntriesAfter);
  if (Message.Finished || !Grid) return;
  // On a grid the next message is due at its place counted from the connect,
  // so that late ticks do not add up.
  const std::chrono::milliseconds Due = *Grid * static_cast<int64_t>(FMessageIndex);
  FStreamTimer.SetInterval(TimerMs(std::max(Due - Elapsed(), std::chrono::milliseconds(1))));
}

void TReceiver::ScheduleFaultChange() {
  const std::optional<std::chrono::milliseconds> Next = FBehaviour->NextFaultChange();
  if (!Next) {
    FFaultTimer.SetEnabled(false);
    return;
  }
  FFaultTimer.SetOnTimer([this](TObject*) { FaultTick(); });
  FFaultTimer.SetInterval(TimerMs(*Next - Elapsed()));
  FFaultTimer.SetEnabled(true);
}

void TReceiver::FaultTick() {
  FFaultTimer.SetEnabled(false);
  Log(FBehaviour->FaultChangesUntil(Elapsed()));
  ScheduleFaultChange();
}

// The reply goes out before its line is logged.
void TReceiver::OnLine(TClientId Client, std::string Line) {
  TAnswer Answer = FBehaviour->Answer(Line, Elapsed());
  if (Answer.Reply) {
    if (Answer.Delay.count() <= 0) {
      FEndpoint.Reply(Client, *Answer.Reply);
    } else {
      TTimer& Timer = FDelayedReplies.emplace_back();
      const auto Entry = std::prev(FDelayedReplies.end());
      Timer.SetEnabled(false);
      Timer.SetInterval(TimerMs(Answer.Delay));
      Timer.SetOnTimer([this, Client, Reply = std::move(*Answer.Reply), Entry](TObject*) {
        // Runs from a copy: the timer may go with its list entry.
        const std::string Bytes = Reply;
        FDelayedReplies.erase(Entry);
        if (FEndpoint.IsOpen()) FEndpoint.Reply(Client, Bytes);
      });
      Timer.SetEnabled(true);
    }
  }
  Log(Answer.Entries);
}

void TReceiver::OnLost(const std::string& Reason) {
  FDelayedReplies.clear();
  LogStamped(ConnectionLostMessage(Reason));
  if (const auto Told = OnEndpointLost) Told(Reason);
}

void TReceiver::OnEndpointEntry(const std::string& Text) {
  LogStamped(Text);
}

void TReceiver::OnOutputStalled() {
  FLog.OutputNotice(LogStamp(), OutputStalledMessage());
}

void TReceiver::OnOutputResumed(uint32_t Dropped) {
  FLog.OutputNotice(LogStamp(), OutputResumedMessage(Dropped));
}

void TReceiver::Log(const TLogEntries& Entries) {
  for (const TLogEntry& Entry : Entries) {
    if (Entry.Stamped) {
      LogStamped(Entry.Text);
    } else {
      FLog.Entry({}, Entry.Text);
    }
    if (Entry.Fault) FLog.FaultChanged(Entry.Fault->Kind, Entry.Fault->Started);
  }
}

void TReceiver::LogStamped(const std::string& Text) {
  FLog.Entry(LogStamp(), Text);
}

std::chrono::milliseconds TReceiver::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               FConnectedAt);
}
