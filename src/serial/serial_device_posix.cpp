// The serial device on POSIX systems: a tty opened exclusively and set to a
// byte-transparent raw mode. A pending read waits for its bytes on a helper
// thread of the device, as the operating system does for an overlapped read on
// Windows; the window thread only asks, without waiting, whether it is done.
//
// The same device serves a line that the program holds itself (the virtual
// port, serial_device_posix.h): it is given the descriptor instead of opening
// one, and a hang-up of its far end is no loss of the line.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "serial/port_path_posix.h"
#include "serial/serial_device.h"
#include "serial/serial_device_posix.h"
#include "serial/termios_posix.h"

namespace {

using TClock = std::chrono::steady_clock;

const char* const DisconnectedText = "the device was disconnected";
const char* const InUseText = "the port is in use";

std::string ErrnoText(int Error) {
  return std::strerror(Error);
}

class TPosixSerialDevice final : public TSerialDevice {
 public:
  TPosixSerialDevice() = default;
  // A line held for the device's whole life; see CreateSerialDeviceOn.
  TPosixSerialDevice(int HeldFd, std::string HeldPath, std::unique_ptr<TFarEndPresence> FarEnd)
      : FHeldFd(HeldFd), FHeldPath(std::move(HeldPath)), FFarEnd(std::move(FarEnd)) {}
  ~TPosixSerialDevice() override {
    Close();
    if (FHeldFd >= 0) close(FHeldFd);
  }

  bool Open(int32_t PortNumber) override;
  bool OpenPath(const std::string& Path) override;
  bool IsOpen() const override { return FFd >= 0; }
  void Close() override;

  bool SetupQueues(uint32_t, uint32_t) override { return true; }  // the driver's are fixed
  bool SetTimeouts(const TCommTimeouts& Timeouts) override;
  bool GetState(TLineSettings& Settings) override;
  bool SetState(const TLineSettings& Settings) override;

  void PrepareReading() override {}  // the reader starts with each Open

  TIoStatus Read(uint8_t* Buffer, uint32_t Size, uint32_t& BytesRead) override;
  TIoStatus ReadResult(uint32_t& BytesRead) override;
  bool NotifyWhenReadEnds(std::function<void()> Notify) override;

  uint32_t Write(const uint8_t* Data, uint32_t Count, std::chrono::milliseconds Bound) override;
  bool OutputDrained() const override;

  std::string LastErrorText() const override;
  bool LastWriteDropped() const override { return FDropped; }

 private:
  enum class TReadState { Idle, Pending, Completed, Failed };

  void SetError(std::string Text);
  // Starts the reader on the line Fd; the device is open afterwards.
  bool StartReading(int Fd);
  void ReaderLoop();
  // Waits for the bytes of one read; false when the device is closing.
  bool WaitForRead();
  void FinishRead(TReadState State, uint32_t Got, std::string Error = {});
  uint32_t WriteAll(const uint8_t* Data, uint32_t Count, std::chrono::milliseconds Bound);
  bool FarEndPresent();

  int FFd = -1;      // the open line
  int FWakeFd = -1;  // tells the reader that the device is closing
  std::thread FReader;

  // A line held for the device's whole life, and what it does while its far
  // end is away; -1 and none for a port that the device opens itself.
  const int FHeldFd = -1;
  const std::string FHeldPath;
  const std::unique_ptr<TFarEndPresence> FFarEnd;
  // One question to FFarEnd at a time: a write and the check before it do
  // not interleave with the discarding that a hang-up brings.
  std::mutex FFarEndMutex;
  bool FDropped = false;  // the last write went to nobody

  mutable std::mutex FMutex;  // guards everything below
  std::condition_variable FReadIssued;
  bool FClosing = false;
  TReadState FReadState = TReadState::Idle;
  uint8_t* FCallerBuffer = nullptr;
  uint32_t FWanted = 0;
  std::array<uint8_t, 4096> FData{};
  uint32_t FGot = 0;
  uint32_t FIntervalMs = 0;
  std::string FError;
  std::function<void()> FNotify;  // told when the pending read ends
};

void TPosixSerialDevice::SetError(std::string Text) {
  std::lock_guard Lock(FMutex);
  FError = std::move(Text);
}

std::string TPosixSerialDevice::LastErrorText() const {
  std::lock_guard Lock(FMutex);
  return FError;
}

bool TPosixSerialDevice::Open(int32_t PortNumber) {
  if (IsOpen()) {
    SetError("the port is already open");
    return false;
  }
  if (FHeldFd >= 0) {
    SetError("COM" + std::to_string(PortNumber) + " is not " + FHeldPath);
    return false;
  }
  const std::optional<std::string> Path = PortPath(PortNumber);
  if (!Path) {
    SetError("COM" + std::to_string(PortNumber) + " names no device");
    return false;
  }
  return OpenPath(*Path);
}

bool TPosixSerialDevice::OpenPath(const std::string& Path) {
  if (IsOpen()) {
    SetError("the port is already open");
    return false;
  }
  if (FHeldFd >= 0) {
    if (Path == FHeldPath) return StartReading(FHeldFd);
    SetError(Path + " is not " + FHeldPath);
    return false;
  }
  const int Fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    SetError(Path + ": " + (errno == EBUSY ? InUseText : ErrnoText(errno)));
    return false;
  }
  if (!isatty(Fd)) {
    close(Fd);
    SetError(Path + ": not a serial device");
    return false;
  }
  // A line in exclusive mode is held by whoever set it (every open port of
  // this program does). The kernel lets root past it, so ask.
  int HeldExclusively = 0;
  if (ioctl(Fd, TIOCGEXCL, &HeldExclusively) == 0 && HeldExclusively != 0) {
    close(Fd);
    SetError(Path + ": " + InUseText);
    return false;
  }
  // The lock keeps out everyone who asks for it, root and this process
  // included; TIOCEXCL keeps out other programs that do not ask.
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    const int Error = errno;
    close(Fd);
    SetError(Path + ": " + (Error == EWOULDBLOCK ? InUseText : ErrnoText(Error)));
    return false;
  }
  ioctl(Fd, TIOCEXCL);
  if (!StartReading(Fd)) {
    ioctl(Fd, TIOCNXCL);
    close(Fd);
    return false;
  }
  return true;
}

bool TPosixSerialDevice::StartReading(int Fd) {
  const int WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (WakeFd < 0) {
    SetError(ErrnoText(errno));
    return false;
  }
  FFd = Fd;
  FWakeFd = WakeFd;
  {
    std::lock_guard Lock(FMutex);
    FClosing = false;
    FReadState = TReadState::Idle;
    FError.clear();
  }
  FReader = std::thread([this] { ReaderLoop(); });
  return true;
}

void TPosixSerialDevice::Close() {
  if (!IsOpen()) return;
  {
    std::lock_guard Lock(FMutex);
    FClosing = true;
    FReadState = TReadState::Idle;
    FCallerBuffer = nullptr;
    FNotify = nullptr;
  }
  FReadIssued.notify_all();
  const uint64_t One = 1;
  [[maybe_unused]] const ssize_t Written = write(FWakeFd, &One, sizeof One);
  FReader.join();
  close(FWakeFd);
  FWakeFd = -1;
  if (FFd != FHeldFd) {
    ioctl(FFd, TIOCNXCL);
    close(FFd);  // releases the lock as well
  }
  FFd = -1;
}

bool TPosixSerialDevice::SetTimeouts(const TCommTimeouts& Timeouts) {
  std::lock_guard Lock(FMutex);
  FIntervalMs = Timeouts.ReadIntervalTimeout;
  return true;
}

bool TPosixSerialDevice::GetState(TLineSettings& Settings) {
  termios Termios{};
  if (!IsOpen() || tcgetattr(FFd, &Termios) != 0) {
    SetError(IsOpen() ? ErrnoText(errno) : "the port is not open");
    return false;
  }
  DescribeTermios(Termios, Settings);
  return true;
}

bool TPosixSerialDevice::SetState(const TLineSettings& Settings) {
  termios Termios{};
  if (!IsOpen()) {
    SetError("the port is not open");
    return false;
  }
  if (Settings.Native.size() == sizeof Termios) {
    std::memcpy(&Termios, Settings.Native.data(), sizeof Termios);
  } else if (tcgetattr(FFd, &Termios) != 0) {
    SetError(ErrnoText(errno));
    return false;
  }
  if (!ApplyLineSettings(Settings, Termios)) {
    SetError(std::to_string(Settings.BaudRate) + " baud is not supported");
    return false;
  }
  if (tcsetattr(FFd, TCSANOW, &Termios) != 0) {
    SetError(ErrnoText(errno));
    return false;
  }
  // tcsetattr succeeds when any part of the settings was taken; a driver
  // drops what it cannot do without a word.
  termios Taken{};
  if (tcgetattr(FFd, &Taken) != 0) {
    SetError(ErrnoText(errno));
    return false;
  }
  if (!LineSettingsTaken(Termios, Taken)) {
    SetError("the driver did not take all of them");
    return false;
  }
  return true;
}

TIoStatus TPosixSerialDevice::Read(uint8_t* Buffer, uint32_t Size, uint32_t& BytesRead) {
  if (!IsOpen()) {
    SetError("the port is not open");
    return TIoStatus::Failed;
  }
  Size = std::min<uint32_t>(Size, FData.size());
  std::unique_lock Lock(FMutex);
  if (FReadState == TReadState::Pending || FReadState == TReadState::Completed) {
    FError = "a read is already pending";
    return TIoStatus::Failed;
  }
  if (FReadState == TReadState::Failed) return TIoStatus::Failed;
  // A read that the bytes already waiting fill completes at once.
  int Waiting = 0;
  if (Size > 0 && ioctl(FFd, FIONREAD, &Waiting) == 0 && static_cast<uint32_t>(Waiting) >= Size) {
    const ssize_t Count = read(FFd, Buffer, Size);
    if (Count > 0) {
      BytesRead = static_cast<uint32_t>(Count);
      return TIoStatus::Completed;
    }
  }
  FCallerBuffer = Buffer;
  FWanted = Size;
  FReadState = TReadState::Pending;
  Lock.unlock();
  FReadIssued.notify_all();
  return TIoStatus::Pending;
}

TIoStatus TPosixSerialDevice::ReadResult(uint32_t& BytesRead) {
  std::lock_guard Lock(FMutex);
  switch (FReadState) {
    case TReadState::Pending:
      return TIoStatus::Pending;
    case TReadState::Completed:
      std::memcpy(FCallerBuffer, FData.data(), FGot);
      BytesRead = FGot;
      FReadState = TReadState::Idle;
      return TIoStatus::Completed;
    case TReadState::Failed:
      return TIoStatus::Failed;
    case TReadState::Idle:
      break;
  }
  if (FError.empty()) FError = FFd >= 0 ? "no read is pending" : "the port is not open";
  return TIoStatus::Failed;
}

void TPosixSerialDevice::ReaderLoop() {
  for (;;) {
    {
      std::unique_lock Lock(FMutex);
      FReadIssued.wait(Lock, [this] { return FClosing || FReadState == TReadState::Pending; });
      if (FClosing) return;
    }
    if (!WaitForRead()) return;
  }
}

bool TPosixSerialDevice::NotifyWhenReadEnds(std::function<void()> Notify) {
  {
    std::lock_guard Lock(FMutex);
    if (FReadState == TReadState::Idle) return false;
    if (FReadState == TReadState::Pending) {
      FNotify = std::move(Notify);
      return true;
    }
  }
  Notify();  // it has ended already
  return true;
}

void TPosixSerialDevice::FinishRead(TReadState State, uint32_t Got, std::string Error) {
  std::function<void()> Notify;
  {
    std::lock_guard Lock(FMutex);
    if (FReadState != TReadState::Pending) return;  // closed meanwhile
    FReadState = State;
    FGot = Got;
    if (State == TReadState::Failed) FError = std::move(Error);
    Notify = std::move(FNotify);
    FNotify = nullptr;
  }
  // Close joins this thread before it returns, so the one told is still there.
  if (Notify) Notify();
}

// The read rule of the line: wait without limit for the first byte, then
// complete when the buffer is full or the interval passes without a further
// byte.
bool TPosixSerialDevice::WaitForRead() {
  uint32_t Wanted = 0;
  uint32_t IntervalMs = 0;
  {
    std::lock_guard Lock(FMutex);
    Wanted = FWanted;
    IntervalMs = FIntervalMs;
  }
  uint32_t Got = 0;
  TClock::time_point LastByte;
  for (;;) {
    // To the nanosecond rather than the millisecond that poll counts in, so
    // that the read ends when the interval has passed, not up to a
    // millisecond later.
    timespec Timeout{};
    const bool Timed = Got > 0 && IntervalMs > 0;
    if (Timed) {
      const auto Due = LastByte + std::chrono::milliseconds(IntervalMs);
      const auto Left = std::max(TClock::duration::zero(), Due - TClock::now());
      const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Left);
      Timeout.tv_sec = static_cast<time_t>(Seconds.count());
      Timeout.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Left - Seconds).count());
    }
    pollfd Fds[2] = {{FFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
    const int Ready = ppoll(Fds, 2, Timed ? &Timeout : nullptr, nullptr);
    if (Ready < 0) {
      if (errno == EINTR) continue;
      FinishRead(TReadState::Failed, Got, ErrnoText(errno));
      return true;
    }
    if (Fds[1].revents != 0) return false;
    if (Ready == 0) {
      FinishRead(TReadState::Completed, Got);
      return true;
    }
    std::string Failure;
    bool HungUp = false;
    if (Fds[0].revents & POLLIN) {
      // FData belongs to this thread until the read is finished under the lock.
      const ssize_t Count = read(FFd, FData.data() + Got, Wanted - Got);
      if (Count > 0) {
        Got += static_cast<uint32_t>(Count);
        LastByte = TClock::now();
        if (Got >= Wanted) {
          FinishRead(TReadState::Completed, Got);
          return true;
        }
        continue;
      }
      if (Count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      HungUp = Count == 0 || errno == EIO;
      Failure = HungUp ? DisconnectedText : ErrnoText(errno);
    } else {
      HungUp = (Fds[0].revents & POLLHUP) != 0;
      Failure = DisconnectedText;  // POLLHUP, POLLERR or POLLNVAL without data
    }
    // A far end that comes and goes: the line stays up. The hang-up goes on
    // being reported for as long as the far end is away, so the reader waits
    // for its return elsewhere instead of polling the line.
    if (HungUp && FFarEnd) {
      if (FarEndPresent()) continue;  // back already
      if (Got > 0) {
        FinishRead(TReadState::Completed, Got);
        return true;
      }
      if (!FFarEnd->AwaitReturn(FWakeFd)) return false;
      continue;
    }
    // Bytes that came before the failure are not lost: the read completes
    // with them, and the next read meets the failure again.
    FinishRead(Got > 0 ? TReadState::Completed : TReadState::Failed, Got, Failure);
    return true;
  }
}

bool TPosixSerialDevice::FarEndPresent() {
  std::lock_guard Lock(FFarEndMutex);
  return FFarEnd->Present();
}

uint32_t TPosixSerialDevice::Write(const uint8_t* Data, uint32_t Count,
                                   std::chrono::milliseconds Bound) {
  FDropped = false;
  if (!IsOpen()) {
    SetError("the port is not open");
    return 0;
  }
  if (!FFarEnd) return WriteAll(Data, Count, Bound);
  // Asked before writing: the line would keep the bytes for whoever comes
  // next, where a line with nothing attached drops them.
  std::lock_guard Lock(FFarEndMutex);
  if (!FFarEnd->Present()) {
    FDropped = true;
    return Count;
  }
  const uint32_t Written = WriteAll(Data, Count, Bound);
  FFarEnd->Present();  // a far end gone during the write leaves no rest behind
  return Written;
}

uint32_t TPosixSerialDevice::WriteAll(const uint8_t* Data, uint32_t Count,
                                      std::chrono::milliseconds Bound) {
  const auto Deadline = TClock::now() + Bound;
  const auto MsLeft = [&Deadline] {
    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now());
    return static_cast<int>(std::clamp<int64_t>(Left.count(), 0, INT32_MAX));
  };
  uint32_t Written = 0;
  while (Written < Count) {
    const ssize_t Result = write(FFd, Data + Written, Count - Written);
    if (Result > 0) {
      Written += static_cast<uint32_t>(Result);
      continue;
    }
    if (Result < 0 && errno == EINTR) continue;
    if (Result < 0 && errno != EAGAIN) {
      SetError(errno == EIO ? DisconnectedText : ErrnoText(errno));
      return Written;
    }
    const int Left = MsLeft();
    if (Left == 0) return Written;
    pollfd Fd = {FFd, POLLOUT, 0};
    if (poll(&Fd, 1, Left) < 0 && errno != EINTR) return Written;
    // A hang-up is reported at once and for good: waiting on would spin.
    if ((Fd.revents & (POLLHUP | POLLERR)) != 0 && (Fd.revents & POLLOUT) == 0) {
      SetError(DisconnectedText);
      return Written;
    }
  }
  // Written means gone out on the line, as far as the driver can tell. The
  // looks start close together, since a pseudo-terminal hands its bytes on
  // within moments and the write's end sets the next pair's beat, and grow
  // to a millisecond apart for a line that takes its wire time.
  auto Pause = std::chrono::microseconds(50);
  while (!OutputDrained() && MsLeft() > 0) {
    std::this_thread::sleep_for(Pause);
    Pause = std::min<std::chrono::microseconds>(2 * Pause, std::chrono::milliseconds(1));
  }
  return Written;
}

bool TPosixSerialDevice::OutputDrained() const {
  int Queued = 0;
  return !IsOpen() || ioctl(FFd, TIOCOUTQ, &Queued) != 0 || Queued <= 0;
}

}  // namespace

std::unique_ptr<TSerialDevice> CreateSerialDevice() {
  return std::make_unique<TPosixSerialDevice>();
}

std::unique_ptr<TSerialDevice> CreateSerialDeviceOn(int Fd, std::string Path,
                                                    std::unique_ptr<TFarEndPresence> FarEnd) {
  return std::make_unique<TPosixSerialDevice>(Fd, std::move(Path), std::move(FarEnd));
}
