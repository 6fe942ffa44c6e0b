#include "serial/com.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

// One read takes what a pass of the loop may bring at once; at 19200 baud a
// read rarely holds more than a line or two.
constexpr size_t ReadChunkBytes = 4096;
constexpr uint64_t BitsPerByte = 10;  // start bit, 8 data bits, stop bit
constexpr uint32_t DefaultBaudRate = 19200;

}  // namespace

TCom::TCom(TEventLoop& Loop, std::unique_ptr<TSerialDevice> Device)
    : FLoop(Loop),
      FDevice(std::move(Device)),
      FReadBuffer(ReadChunkBytes),
      FStallTimer(Loop),
      FIdleTimer(Loop) {}

// A closed device never ends an operation, so no handler of the device
// reaches this object afterwards; posted work finds FAlive gone.
TCom::~TCom() {
  FDevice->Close();
}

bool TCom::IsOpen() const {
  return FDevice->IsOpen();
}

bool TCom::Open(int32_t PortNumber) {
  if (IsOpen()) {
    FLastError = "the port is already open";
    return false;
  }
  return OpenDevice("COM" + std::to_string(PortNumber), FDevice->Open(PortNumber));
}

bool TCom::OpenPath(const std::string& Path) {
  if (IsOpen()) {
    FLastError = "the port is already open";
    return false;
  }
  return OpenDevice(Path, FDevice->OpenPath(Path));
}

bool TCom::OpenDevice(const std::string& Port, bool Held) {
  if (!Held) {
    FLastError = FDevice->LastErrorText();
    return false;
  }
  // A new connection owes nothing to the last one: its half line is not
  // joined to the new bytes, its undelivered lines are not answered here,
  // its loss is not reported, and none of its messages goes out here.
  ++FConnection;
  FFramer.Clear();
  FLostReason.reset();
  FPassPosted = false;
  FReading = false;
  ClearOutput();
  FLastError.clear();
  for (TComObserver* Observer : FObservers) Observer->PortOpened(Port);
  StartRead();
  return true;
}

// Lines already complete when the port closes are still delivered, as after
// a loss: they arrived while the port was open.
void TCom::Close() {
  if (!IsOpen()) return;
  FDevice->Close();
  FReading = false;
  ClearOutput();
  for (TComObserver* Observer : FObservers) Observer->PortClosed();
}

void TCom::SetBaudRate(uint32_t BaudRate) {
  if (!IsOpen()) return;
  // A rate the line refuses leaves it at the one it had; the port goes on.
  FDevice->SetBaudRate(BaudRate);
}

void TCom::AddObserver(TComObserver* Observer) {
  FObservers.push_back(Observer);
}

void TCom::RemoveObserver(TComObserver* Observer) {
  std::erase(FObservers, Observer);
}

// While the backlog is over its bound no read is issued: the far end's
// writes then wait on the line itself instead of the backlog growing here.
void TCom::StartRead() {
  if (!IsOpen() || FReading || FFramer.Full() || FInputHeld) return;
  FReading = true;
  FDevice->AsyncRead(
      FReadBuffer.data(), FReadBuffer.size(),
      [this](const std::error_code& Error, size_t Count) { ReadDone(Error, Count); });
}

void TCom::ReadDone(const std::error_code& Error, size_t Count) {
  FReading = false;
  if (Error) {
    Lose(FDevice->FailureText(Error));
    return;
  }
  const std::string_view Bytes(reinterpret_cast<const char*>(FReadBuffer.data()),
                               std::min(Count, FReadBuffer.size()));
  for (TComObserver* Observer : FObservers) Observer->Received(Bytes);
  FFramer.Append(Bytes);
  // A pass under way or posted delivers these lines in their turn.
  if (FDispatching || FPassPosted) {
    StartRead();
    return;
  }
  DispatchPass();
}

// One pass hands on at most MaxLinesPerPass lines; the next pass is posted
// behind whatever else waits on the loop, so that a device that floods
// cannot hold the other receivers up.
void TCom::DispatchPass() {
  const uint64_t Connection = FConnection;
  FDispatching = true;
  size_t Delivered = 0;
  bool LinesLeft = false;
  std::string Line;
  for (;;) {
    if (Delivered == MaxLinesPerPass) {
      LinesLeft = true;
      break;
    }
    // Replies that the line has not taken yet hold the next lines back.
    if (FQueuedBytes > HoldInputBytes && !FStalled && !FLostReason) {
      FInputHeld = true;
      break;
    }
    if (!FFramer.CutLine(Line)) break;
    ++Delivered;
    if (!DeliverLine(std::move(Line))) return;  // the owner destroyed this object
    if (FConnection != Connection) break;       // and opened a new connection
  }
  FDispatching = false;
  if (FConnection != Connection) return;
  if (FInputHeld) return;  // WriteDone takes the lines up again
  if (LinesLeft) {
    PostDispatchPass();
  } else if (FLostReason) {
    ReportLoss();
    return;
  }
  StartRead();
}

void TCom::PostDispatchPass() {
  FPassPosted = true;
  FLoop.Post([this, Alive = std::weak_ptr<char>(FAlive), Connection = FConnection] {
    if (Alive.expired() || Connection != FConnection) return;
    FPassPosted = false;
    // Closed by its owner meanwhile: the lines still waiting are not
    // answered (a loss still delivers them, then reports itself).
    if (!IsOpen() && !FLostReason) return;
    DispatchPass();
  });
}

// False when the object did not outlive the line's handler.
bool TCom::DeliverLine(std::string Line) {
  if (FEvents == nullptr) return true;
  const std::weak_ptr<char> Alive = FAlive;
  try {
    FEvents->ComLine(std::move(Line));
  } catch (...) {
    // The handler's errors concern its own line only.
  }
  return !Alive.expired();
}

// The device has gone away: it is released at once, so that Send, Close and
// Open see a closed port. Lines that were complete before the loss are still
// delivered, and the owner hears of the loss once, after them.
void TCom::Lose(std::string Reason) {
  FDevice->Close();
  FReading = false;
  ClearOutput();
  FLostReason = std::move(Reason);
  if (!FDispatching && !FPassPosted) DispatchPass();
}

void TCom::ReportLoss() {
  const std::string Reason = std::move(*FLostReason);
  FLostReason.reset();
  for (TComObserver* Observer : FObservers) Observer->PortLost(Reason);
  if (FEvents != nullptr) FEvents->ComLost(Reason);
}

bool TCom::Send(const std::string& Text, bool TellWhenOut) {
  if (!IsOpen()) return false;
  if (Text.empty()) {
    // Nothing to write, but the owner may wait for the line to be idle.
    if (TellWhenOut) {
      RestartIdle(true);
    } else if (FQueue.empty()) {
      AwaitIdle();
    }
    return true;
  }
  if (FStalled || FQueuedBytes + Text.size() > MaxQueuedBytes) {
    if (FStalled) ++FDropped;
    TellWritten(Text, 0, true);
    if (FQueue.empty()) AwaitIdle();  // a text beyond the bound on its own
    return false;
  }
  FQueue.push_back({Text, 0, false, TellWhenOut});
  FQueuedBytes += Text.size();
  // The queue's idle that was due is due only once this message is out as
  // well; a message's own idle is not put off by what is sent after it.
  if (TellWhenOut || !FIdleForMessage) {
    FIdleTimer.Stop();
    FIdleCounting = false;
    FIdleForMessage = false;
    FIdleOwed = true;
  }
  WriteNext();
  return true;
}

bool TCom::OutputIdle() const {
  return FQueue.empty() && !FIdleOwed;
}

// Writes the front message, whole and before any other; its countdown starts
// with its first write, so a message never pays for the ones before it.
void TCom::WriteNext() {
  while (!FWriting && !FQueue.empty()) {
    TMessage& Front = FQueue.front();
    if (!Front.Started) {
      // Nobody there to take it (a virtual port whose device side nobody
      // holds): dropped whole, as a line with nothing attached drops it,
      // rather than kept for whoever comes next.
      if (!FDevice->FarEndPresent()) {
        const std::string Text = std::move(Front.Text);
        FQueuedBytes -= Text.size();
        FQueue.pop_front();
        TellWritten(Text, Text.size(), true);
        continue;
      }
      Front.Started = true;
      FStallTimer.StartAfter(WireTime(Front.Text.size()) + std::chrono::milliseconds(SendMarginMs),
                             [this] { OutputStalled(); });
    }
    FWriting = true;
    const auto* Data = reinterpret_cast<const uint8_t*>(Front.Text.data());
    FDevice->AsyncWrite(
        Data + Front.Written, Front.Text.size() - Front.Written,
        [this](const std::error_code& Error, size_t Count) { WriteDone(Error, Count); });
  }
  if (!FWriting && FQueue.empty()) AwaitIdle();
}

void TCom::WriteDone(const std::error_code& Error, size_t Count) {
  FWriting = false;
  if (Error) {
    Lose(FDevice->FailureText(Error));
    return;
  }
  TMessage& Front = FQueue.front();
  Count = std::min(Count, Front.Text.size() - Front.Written);
  if (Front.Written == 0) {
    TellWritten(Front.Text, Count, false);
  } else {
    TellWritten(Front.Text.substr(Front.Written), Count, false);
  }
  Front.Written += Count;
  FQueuedBytes -= Count;
  if (FInputHeld && FQueuedBytes <= HoldInputBytes) {
    FInputHeld = false;
    if (!FPassPosted && !FDispatching) PostDispatchPass();
  }
  if (Front.Written == Front.Text.size()) {
    FStallTimer.Stop();
    const bool TellWhenOut = Front.TellWhenOut;
    FQueue.pop_front();
    if (TellWhenOut) RestartIdle(true);
    if (FStalled) {
      FStalled = false;
      const uint32_t Dropped = std::exchange(FDropped, 0);
      if (FEvents != nullptr) {
        const std::weak_ptr<char> Alive = FAlive;
        const uint64_t Connection = FConnection;
        FEvents->ComOutputResumed(Dropped);
        if (Alive.expired() || FConnection != Connection || !IsOpen()) return;
      }
    }
  }
  WriteNext();
}

// The line has not taken the front message within its wire time and margin:
// the rest of it still goes out first once the line moves, and everything
// else is dropped whole until then, so that no message is cut or glued.
void TCom::OutputStalled() {
  FStalled = true;
  FDropped = 0;
  for (size_t Index = 1; Index < FQueue.size(); ++Index) {
    FQueuedBytes -= FQueue[Index].Text.size();
    ++FDropped;
    TellWritten(FQueue[Index].Text, 0, true);
  }
  FQueue.erase(FQueue.begin() + std::min<size_t>(1, FQueue.size()), FQueue.end());
  // A held line drops what is sent to it from now on, so its lines are
  // handled again (and their replies dropped, and counted).
  if (FInputHeld) {
    FInputHeld = false;
    if (!FPassPosted && !FDispatching) PostDispatchPass();
  }
  if (FEvents != nullptr) FEvents->ComOutputStalled();
}

void TCom::TellWritten(const std::string& Text, size_t Written, bool Dropped) {
  const auto Count = static_cast<uint32_t>(std::min<size_t>(Written, UINT32_MAX));
  for (TComObserver* Observer : FObservers) Observer->Written(Text, Count, Dropped);
}

// Bytes the driver has taken are on the wire only after their wire time: the
// owner starts its next period from the idle line, so it is told once they
// are out, by a countdown rather than by asking the driver again and again.
// A countdown already running (a message told of when out) is not put off
// by the queue running dry behind it.
void TCom::AwaitIdle() {
  if (FIdleCounting) return;
  RestartIdle(false);
}

void TCom::RestartIdle(bool ForMessage) {
  FIdleOwed = true;
  FIdleCounting = true;
  FIdleForMessage = ForMessage;
  FIdleTimer.StartAfter(WireTime(FDevice->OutputQueued()), [this] {
    FIdleOwed = false;
    FIdleCounting = false;
    FIdleForMessage = false;
    if (FEvents != nullptr) FEvents->ComOutputIdle();
  });
}

void TCom::ClearOutput() {
  FQueue.clear();
  FQueuedBytes = 0;
  FInputHeld = false;
  FWriting = false;
  FStalled = false;
  FDropped = 0;
  FIdleOwed = false;
  FIdleCounting = false;
  FIdleForMessage = false;
  FStallTimer.Stop();
  FIdleTimer.Stop();
}

std::chrono::nanoseconds TCom::WireTime(size_t Bytes) const {
  const uint64_t Rate = FDevice->BaudRate() != 0 ? FDevice->BaudRate() : DefaultBaudRate;
  return std::chrono::nanoseconds((Bytes * BitsPerByte * 1'000'000'000 + Rate - 1) / Rate);
}
