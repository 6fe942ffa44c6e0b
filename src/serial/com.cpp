#include "serial/com.h"

#include <algorithm>

namespace {

// Both belong to the process, not to one port object.
bool FirstOpen = true;  // reading has never been started in this process
bool PollBusy = false;  // a line dispatch is under way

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

// Resets PollBusy however a dispatch ends.
class TPollBusyScope {
 public:
  TPollBusyScope() { PollBusy = true; }
  ~TPollBusyScope() { PollBusy = false; }
  TPollBusyScope(const TPollBusyScope&) = delete;
  TPollBusyScope& operator=(const TPollBusyScope&) = delete;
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
  if (IsOpen()) return false;
  if (!FDevice->Open(PortNumber)) return false;
  return Configure("COM" + std::to_string(PortNumber));
}

bool TCom::OpenPath(const std::string& Path) {
  if (IsOpen()) return false;
  if (!FDevice->OpenPath(Path)) return false;
  return Configure(Path);
}

// The rest of an Open once the device is held: line settings and the first read.
bool TCom::Configure(const std::string& Port) {
  FDevice->SetupQueues(InputQueueBytes, OutputQueueBytes);
  TCommTimeouts Timeouts;
  Timeouts.ReadIntervalTimeout = ReadIntervalMs;
  FDevice->SetTimeouts(Timeouts);
  FDevice->GetState(FDCB);
  SetFraming(FDCB, LineBaudRate);
  FDevice->SetState(FDCB);
  // A new connection owes nothing to the last one: its half line is not joined
  // to the new bytes, and its undelivered lines are not answered on this port.
  FReceived.clear();
  if (StartRead()) {
    for (TComObserver* Observer : FObservers) Observer->PortOpened(Port);
    return true;
  }
  FDevice->Close();
  return false;
}

void TCom::AddObserver(TComObserver* Observer) {
  FObservers.push_back(Observer);
}

void TCom::RemoveObserver(TComObserver* Observer) {
  std::erase(FObservers, Observer);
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
  for (TComObserver* Observer : FObservers) Observer->PortClosed();
}

uint32_t TCom::Send(const std::string& Text) {
  if (!IsOpen() || Text.empty()) return 0;
  // A far end that never takes the bytes (flow control holding the line, a
  // pseudo-terminal nobody reads) must not hold the window thread for good.
  const uint64_t Rate = FDCB.BaudRate != 0 ? FDCB.BaudRate : LineBaudRate;
  const uint64_t WireMs = (Text.size() * BitsPerByte * 1000 + Rate - 1) / Rate;
  const std::chrono::milliseconds Bound(WireMs + SendMarginMs);
  const auto Count = static_cast<uint32_t>(std::min<size_t>(Text.size(), UINT32_MAX));
  const uint32_t Written =
      FDevice->Write(reinterpret_cast<const uint8_t*>(Text.data()), Count, Bound);
  if (!FObservers.empty()) {
    const bool Dropped = FDevice->LastWriteDropped();
    for (TComObserver* Observer : FObservers) Observer->Written(Text, Written, Dropped);
  }
  return Written;
}

bool TCom::StartRead() {
  FPollTimer.SetEnabled(false);
  if (FirstOpen) {
    FDevice->PrepareReading();
    FirstOpen = false;
  }
  for (;;) {
    switch (FDevice->Read(FReadBuffer.data() + 1, ReadChunkBytes, FBytesRead)) {
      case TIoStatus::Completed:
        Collect();
        continue;
      case TIoStatus::Pending:
        FPollTimer.SetEnabled(true);
        return true;
      case TIoStatus::Failed:
        return false;
    }
  }
}

void TCom::Poll() {
  if (!IsOpen()) return;  // a tick of a port closed meanwhile; nothing to ask
  switch (FDevice->ReadResult(FBytesRead)) {
    case TIoStatus::Completed:
      Collect();
      if (!StartRead()) ConnectionLost();
      return;  // the lines this read completed come at the next tick
    case TIoStatus::Pending:
      if (!PollBusy) DispatchLines();
      return;
    case TIoStatus::Failed:
      ConnectionLost();
      return;
  }
}

void TCom::Collect() {
  FBytesRead = std::min(FBytesRead, ReadChunkBytes);
  FReadBuffer[0] = static_cast<uint8_t>(FBytesRead);
  const char* Bytes = reinterpret_cast<const char*>(FReadBuffer.data() + 1);
  FReceived.append(Bytes, FBytesRead);
  for (TComObserver* Observer : FObservers) Observer->Received({Bytes, FBytesRead});
}

// The device has gone away: the port is released at once, so that Send, Close
// and Open see a closed port. Lines that were complete before the loss are
// still delivered, and the owner hears of the loss once, after them.
void TCom::ConnectionLost() {
  FLostReason = FDevice->LastErrorText();
  FPollTimer.SetEnabled(false);
  FDevice->Close();
  // Inside a nested tick the dispatch under way delivers them and reports.
  if (!PollBusy) DispatchLines();
}

void TCom::DispatchLines() {
  {
    TPollBusyScope Busy;
    std::string Line;
    while (CutLine(Line)) {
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
}

// Takes the next line out of FReceived: the bytes before the first CR LF, or,
// when a line has grown beyond MaxLineBytes, its first MaxLineBytes bytes. A
// piece never splits a CR LF, since a CR LF that starts within the first
// MaxLineBytes bytes ends a line of its own; the bytes after the last piece
// form a line of their own once their CR LF comes.
bool TCom::CutLine(std::string& Line) {
  const size_t End = FReceived.find("\r\n");
  if (End != std::string::npos && End <= MaxLineBytes) {
    Line.assign(FReceived, 0, End);
    FReceived.erase(0, End + 2);
    return true;
  }
  if (FReceived.size() > MaxLineBytes) {
    Line.assign(FReceived, 0, MaxLineBytes);
    FReceived.erase(0, MaxLineBytes);
    return true;
  }
  return false;
}
