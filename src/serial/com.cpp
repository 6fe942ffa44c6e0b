#include "serial/com.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

constexpr uint32_t LineBaudRate = 19200;
constexpr uint32_t PollIntervalMs = 25;
constexpr uint32_t InputQueueBytes = 1026;
constexpr uint32_t OutputQueueBytes = 255;
constexpr uint32_t ReadIntervalMs = 5;
constexpr uint32_t ReadChunkBytes = 255;
constexpr uint32_t BitsPerByte = 10;  // start bit, 8 data bits, stop bit

void SetFraming(TLineSettings& Settings, uint32_t BaudRate) {
  Settings.BaudRate = BaudRate;
  Settings.ByteSize = 8;
  Settings.Parity = TParity::None;
  Settings.StopBits = TStopBits::One;
}

// Resets a port's dispatch flag however its dispatch ends.
class TPollBusyScope {
 public:
  explicit TPollBusyScope(bool& Busy) : FBusy(Busy) { FBusy = true; }
  ~TPollBusyScope() { FBusy = false; }
  TPollBusyScope(const TPollBusyScope&) = delete;
  TPollBusyScope& operator=(const TPollBusyScope&) = delete;

 private:
  bool& FBusy;
};

}  // namespace

TCom::TCom() : TCom(CreateSerialDevice()) {}

TCom::TCom(std::unique_ptr<TSerialDevice> Device) : FDevice(std::move(Device)) {
  FPollTimer.SetEnabled(false);
  FPollTimer.SetInterval(PollIntervalMs);
  FPollTimer.SetOnTimer([this](TObject*) { Poll(); });
}

TCom::~TCom() {
  FPollTimer.SetEnabled(false);
  FDevice.reset();
}

bool TCom::UseDevice(std::unique_ptr<TSerialDevice> Device) {
  if (IsOpen() || !Device) return false;
  FDevice = std::move(Device);
  return true;
}

bool TCom::IsOpen() const {
  return FPollTimer.Enabled();
}

bool TCom::Open(int32_t PortNumber) {
  return OpenDevice("COM" + std::to_string(PortNumber), [&] { return FDevice->Open(PortNumber); });
}

bool TCom::OpenPath(const std::string& Path) {
  return OpenDevice(Path, [&] { return FDevice->OpenPath(Path); });
}

bool TCom::OpenDevice(const std::string& Port, const std::function<bool()>& Hold) {
  if (IsOpen()) {
    FLastError = "the port is already open";
    return false;
  }
  if (!Hold()) {
    FLastError = FDevice->LastErrorText();
    return false;
  }
  return Establish(Port);
}

// The rest of an Open once the device is held: line settings and the first
// read. On failure the device is released again.
bool TCom::Establish(const std::string& Port) {
  if (!Configure()) {
    FDevice->Close();
    return false;
  }
  // A new connection owes nothing to the last one: its half line is not joined
  // to the new bytes, its undelivered lines are not answered on this port, and
  // the rest of a message that stalled there does not go out here.
  ClearReceived();
  ClearOutputStall();
  if (StartRead()) {
    FLastError.clear();
    for (TComObserver* Observer : FObservers) Observer->PortOpened(Port);
    return true;
  }
  FLastError = "reading could not be started: " + FDevice->LastErrorText();
  FDevice->Close();
  return false;
}

void TCom::AddObserver(TComObserver* Observer) {
  FObservers.push_back(Observer);
}

void TCom::RemoveObserver(TComObserver* Observer) {
  std::erase(FObservers, Observer);
}

// A line that is not 19200 8N1, or whose reads never end, is no connection:
// those refusals fail the open. The queue sizes are only a request, which a
// driver may keep to its own sizes without harm.
bool TCom::Configure() {
  FDevice->SetupQueues(InputQueueBytes, OutputQueueBytes);
  TCommTimeouts Timeouts;
  Timeouts.ReadIntervalTimeout = ReadIntervalMs;
  if (!FDevice->SetTimeouts(Timeouts)) {
    FLastError = "the read time-outs were refused: " + FDevice->LastErrorText();
    return false;
  }
  // A record that could not be read must not be written back.
  if (!FDevice->GetState(FDCB)) {
    FLastError = "the line settings could not be read: " + FDevice->LastErrorText();
    return false;
  }
  SetFraming(FDCB, LineBaudRate);
  if (!FDevice->SetState(FDCB)) {
    FLastError = "the line settings were refused: " + FDevice->LastErrorText();
    return false;
  }
  return true;
}

void TCom::SetBaudRate(uint32_t BaudRate) {
  if (!IsOpen()) return;
  SetFraming(FDCB, BaudRate);
  FDevice->SetState(FDCB);
}

void TCom::Close() {
  if (!IsOpen()) return;
  FPollTimer.SetEnabled(false);
  FDevice->Close();
  FReadPending = false;
  for (TComObserver* Observer : FObservers) Observer->PortClosed();
}

uint32_t TCom::Send(const std::string& Text) {
  if (!IsOpen() || Text.empty()) return 0;
  if (FOutputStalled && !ResumeOutput()) {
    ++FDroppedMessages;
    TellWritten(Text, 0, true);
    return 0;
  }
  // A far end that never takes the bytes (flow control holding the line, a
  // pseudo-terminal nobody reads) must not hold the window thread for good.
  const uint64_t Rate = FDCB.BaudRate != 0 ? FDCB.BaudRate : LineBaudRate;
  const uint64_t WireMs = (Text.size() * BitsPerByte * 1000 + Rate - 1) / Rate;
  const std::chrono::milliseconds Bound(WireMs + SendMarginMs);
  const auto Count = static_cast<uint32_t>(std::min<size_t>(Text.size(), UINT32_MAX));
  const uint32_t Written =
      FDevice->Write(reinterpret_cast<const uint8_t*>(Text.data()), Count, Bound);
  TellWritten(Text, Written, FDevice->LastWriteDropped());
  if (Written < Count || !FDevice->OutputDrained()) StallOutput(Text, Written);
  return Written;
}

void TCom::TellWritten(const std::string& Text, uint32_t Written, bool Dropped) {
  for (TComObserver* Observer : FObservers) Observer->Written(Text, Written, Dropped);
}

// The wait gave up: the rest of the message is kept to go out first, whole,
// once the line moves; later messages are dropped whole without waiting.
void TCom::StallOutput(const std::string& Text, uint32_t Written) {
  FOutputStalled = true;
  FUnsent.assign(Text, std::min<size_t>(Written, Text.size()));
  FDroppedMessages = 0;
  if (const TOutputStalledEvent OnStalled = FOnOutputStalled) OnStalled();
}

// Writes what the line takes at once of the rest of the stalled message; true
// once all of it has gone out and the output moves again.
bool TCom::ResumeOutput() {
  if (!FUnsent.empty()) {
    const auto Count = static_cast<uint32_t>(std::min<size_t>(FUnsent.size(), UINT32_MAX));
    const uint32_t Written = FDevice->Write(reinterpret_cast<const uint8_t*>(FUnsent.data()), Count,
                                            std::chrono::milliseconds(0));
    if (Written > 0) TellWritten(FUnsent, Written, FDevice->LastWriteDropped());
    FUnsent.erase(0, std::min(Written, Count));
    if (!FUnsent.empty()) return false;
  }
  if (!FDevice->OutputDrained()) return false;
  FOutputStalled = false;
  std::string().swap(FUnsent);
  const uint32_t Dropped = std::exchange(FDroppedMessages, 0);
  if (const TOutputResumedEvent OnResumed = FOnOutputResumed) OnResumed(Dropped);
  return true;
}

void TCom::ClearOutputStall() {
  FOutputStalled = false;
  std::string().swap(FUnsent);
  FDroppedMessages = 0;
}

bool TCom::StartRead() {
  FPollTimer.SetEnabled(false);
  if (!FReadingPrepared) {
    FDevice->PrepareReading();
    FReadingPrepared = true;
  }
  if (!IssueReads()) return false;
  FPollTimer.SetEnabled(true);
  return true;
}

// Bytes already waiting in the port are taken in at once, as long as the
// backlog leaves room for them; false when a read cannot be issued.
bool TCom::IssueReads() {
  while (Backlog() <= MaxBacklogBytes) {
    switch (FDevice->Read(FReadBuffer.data() + 1, ReadChunkBytes, FBytesRead)) {
      case TIoStatus::Completed:
        Collect();
        continue;
      case TIoStatus::Pending:
        FReadPending = true;
        return true;
      case TIoStatus::Failed:
        return false;
    }
  }
  return true;  // the next read waits until the backlog has been delivered
}

// Issues the next read when none is pending and the backlog leaves room;
// false when the connection has been lost.
bool TCom::KeepReading() {
  if (!IsOpen() || FReadPending || Backlog() > MaxBacklogBytes) return true;
  if (IssueReads()) return true;
  ConnectionLost();
  return false;
}

void TCom::Poll() {
  if (!IsOpen()) return;  // a tick of a port closed meanwhile; nothing to ask
  if (FReadPending) {
    switch (FDevice->ReadResult(FBytesRead)) {
      case TIoStatus::Completed:
        FReadPending = false;
        Collect();
        break;
      case TIoStatus::Pending:
        break;
      case TIoStatus::Failed:
        FReadPending = false;
        ConnectionLost();
        return;
    }
  }
  // The next read is issued before the lines are handled, so that the port
  // goes on taking bytes in while their replies are written.
  if (!KeepReading()) return;
  if (FOutputStalled) ResumeOutput();
  // A nested tick, inside a line callback, delivers nothing: the dispatch
  // under way delivers what it collected once the callback has returned.
  if (FPollBusy) return;
  const bool AllDelivered = DispatchLines();
  if (KeepReading() && AllDelivered) DozeUntilReadEnds();
}

// With a read pending and no line left to deliver, ticks have nothing to do
// until the read ends, unless output has stalled and waits for the line to
// move. A device that can tell when the read ends lets the poll timer doze
// meanwhile, so that an idle connection does not wake the window thread every
// tick; the read's end wakes it with a tick at once, so that what the read
// brought is collected, the next read issued and the lines delivered right
// away, a pass of the message loop like any other event between passes.
void TCom::DozeUntilReadEnds() {
  if (!IsOpen() || !FReadPending || FOutputStalled) return;
  if (FDevice->NotifyWhenReadEnds([this] { FPollTimer.Wake(); })) FPollTimer.Doze();
}

void TCom::Collect() {
  FBytesRead = std::min(FBytesRead, ReadChunkBytes);
  FReadBuffer[0] = static_cast<uint8_t>(FBytesRead);
  const char* Bytes = reinterpret_cast<const char*>(FReadBuffer.data() + 1);
  FFramer.Append({Bytes, FBytesRead});
  for (TComObserver* Observer : FObservers) Observer->Received({Bytes, FBytesRead});
}

// The device has gone away: the port is released at once, so that Send, Close
// and Open see a closed port. Lines that were complete before the loss are
// still delivered, and the owner hears of the loss once, after them.
void TCom::ConnectionLost() {
  FLostReason = FDevice->LastErrorText();
  FPollTimer.SetEnabled(false);
  FDevice->Close();
  FReadPending = false;
  ClearOutputStall();
  // Inside a nested tick the dispatch under way delivers them and reports.
  if (!FPollBusy) DispatchLines();
}

// True when every complete line has been delivered; false when the dispatch
// stopped at MaxLinesPerTick with lines left for the next ticks.
bool TCom::DispatchLines() {
  bool AllDelivered = false;
  {
    TPollBusyScope Busy(FPollBusy);
    std::string Line;
    size_t Delivered = 0;
    // Once the port has closed no tick comes any more: everything complete
    // goes now, which the backlog bound keeps short.
    const auto MayDeliver = [&] {
      return Delivered < MaxLinesPerTick || !IsOpen() || FLostReason.has_value();
    };
    while (MayDeliver()) {
      if (!FFramer.CutLine(Line)) {
        AllDelivered = true;
        break;
      }
      ++Delivered;
      if (!FOnLine) continue;
      // A copy: the callback may install another one while it runs.
      const TLineEvent OnLine = FOnLine;
      try {
        OnLine(std::move(Line));
      } catch (...) {
        // The callback's errors concern its own line only.
      }
    }
  }
  if (FLostReason) {
    const std::string Reason = std::move(*FLostReason);
    FLostReason.reset();
    for (TComObserver* Observer : FObservers) Observer->PortLost(Reason);
    if (const TLostEvent OnLost = FOnLost) OnLost(Reason);
  }
  return AllDelivered;
}
