// The virtual port on POSIX systems: the controlling (master) side of a
// pseudo-terminal, held for the whole life of the device.
//
// Whether anyone holds the device side is asked of the kernel before every
// write and at every poll: the controlling side reports a hang-up while no
// descriptor of the device side is open. What the kernel still keeps for
// the device side then (the unread rest of a write to a reader that has gone)
// is discarded, so that the next opener starts on a whole write.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "serial/termios_posix.h"
#include "serial/virtual_port.h"

namespace {

using TClock = std::chrono::steady_clock;

std::string ErrnoText(int Error) {
  return std::strerror(Error);
}

class TVirtualSerialDevice final : public TSerialDevice {
 public:
  TVirtualSerialDevice(int Master, std::string DevicePath)
      : FMaster(Master), FDevicePath(std::move(DevicePath)) {}
  ~TVirtualSerialDevice() override { close(FMaster); }

  bool Open(int32_t PortNumber) override {
    FError = "COM" + std::to_string(PortNumber) + " is not the virtual port";
    return false;
  }
  bool OpenPath(const std::string& Path) override;
  bool IsOpen() const override { return FOpen; }
  void Close() override {
    FOpen = false;
    FReadBuffer = nullptr;
  }

  bool SetupQueues(uint32_t, uint32_t) override { return true; }
  // Reads complete with whatever has arrived at the next poll: the line has
  // no pace of its own to wait for.
  bool SetTimeouts(const TCommTimeouts&) override { return true; }
  bool GetState(TLineSettings& Settings) override;
  bool SetState(const TLineSettings& Settings) override;
  void PrepareReading() override {}

  TIoStatus Read(uint8_t* Buffer, uint32_t Size, uint32_t& BytesRead) override;
  TIoStatus ReadResult(uint32_t& BytesRead) override;
  uint32_t Write(const uint8_t* Data, uint32_t Count, std::chrono::milliseconds Bound) override;

  std::string LastErrorText() const override { return FError; }
  bool LastWriteDropped() const override { return FDropped; }

 private:
  // True while some program holds the device side open. While nobody does,
  // what is left for the device side is discarded.
  bool DeviceSideHeld();
  // Reads what has come into the pending read's buffer; Pending when nothing has.
  TIoStatus TakeArrived(uint32_t& BytesRead);

  const int FMaster;
  const std::string FDevicePath;
  bool FOpen = false;
  bool FDropped = false;
  uint8_t* FReadBuffer = nullptr;
  uint32_t FReadSize = 0;
  std::string FError;
};

bool TVirtualSerialDevice::OpenPath(const std::string& Path) {
  if (FOpen) {
    FError = "the port is already open";
    return false;
  }
  if (Path != FDevicePath) {
    FError = Path + " is not the virtual port";
    return false;
  }
  FOpen = true;
  FError.clear();
  return true;
}

bool TVirtualSerialDevice::GetState(TLineSettings& Settings) {
  termios Termios{};
  if (tcgetattr(FMaster, &Termios) != 0) {
    FError = ErrnoText(errno);
    return false;
  }
  DescribeTermios(Termios, Settings);
  return true;
}

// The settings of a pseudo-terminal are those of its device side: the line
// stays raw for the device under test as well.
bool TVirtualSerialDevice::SetState(const TLineSettings& Settings) {
  termios Termios{};
  if (tcgetattr(FMaster, &Termios) != 0) {
    FError = ErrnoText(errno);
    return false;
  }
  if (!ApplyLineSettings(Settings, Termios)) {
    FError = std::to_string(Settings.BaudRate) + " baud is not supported";
    return false;
  }
  if (tcsetattr(FMaster, TCSANOW, &Termios) != 0) {
    FError = ErrnoText(errno);
    return false;
  }
  return true;
}

bool TVirtualSerialDevice::DeviceSideHeld() {
  pollfd Fd = {FMaster, POLLIN, 0};
  if (poll(&Fd, 1, 0) < 0) return true;
  if ((Fd.revents & POLLHUP) == 0) return true;
  if ((Fd.revents & POLLIN) == 0) tcflush(FMaster, TCIOFLUSH);
  return false;
}

TIoStatus TVirtualSerialDevice::TakeArrived(uint32_t& BytesRead) {
  const ssize_t Count = read(FMaster, FReadBuffer, FReadSize);
  if (Count > 0) {
    BytesRead = static_cast<uint32_t>(Count);
    FReadBuffer = nullptr;
    return TIoStatus::Completed;
  }
  // EAGAIN: nothing yet. EIO: nobody holds the device side, which is no
  // failure of the port: a device under test may open it at any time.
  if (Count < 0 && errno != EAGAIN && errno != EIO && errno != EINTR) {
    FError = ErrnoText(errno);
    FReadBuffer = nullptr;
    return TIoStatus::Failed;
  }
  return TIoStatus::Pending;
}

TIoStatus TVirtualSerialDevice::Read(uint8_t* Buffer, uint32_t Size, uint32_t& BytesRead) {
  if (!FOpen || FReadBuffer != nullptr) {
    FError = FOpen ? "a read is already pending" : "the port is not open";
    return TIoStatus::Failed;
  }
  FReadBuffer = Buffer;
  FReadSize = Size;
  return TakeArrived(BytesRead);
}

TIoStatus TVirtualSerialDevice::ReadResult(uint32_t& BytesRead) {
  if (!FOpen || FReadBuffer == nullptr) {
    FError = FOpen ? "no read is pending" : "the port is not open";
    return TIoStatus::Failed;
  }
  const TIoStatus Status = TakeArrived(BytesRead);
  if (Status == TIoStatus::Pending) DeviceSideHeld();  // discards a gone reader's rest
  return Status;
}

uint32_t TVirtualSerialDevice::Write(const uint8_t* Data, uint32_t Count,
                                     std::chrono::milliseconds Bound) {
  FDropped = false;
  if (!FOpen) {
    FError = "the port is not open";
    return 0;
  }
  if (!DeviceSideHeld()) {
    FDropped = true;
    return Count;
  }
  const auto Deadline = TClock::now() + Bound;
  uint32_t Written = 0;
  while (Written < Count) {
    const ssize_t Result = write(FMaster, Data + Written, Count - Written);
    if (Result > 0) {
      Written += static_cast<uint32_t>(Result);
      continue;
    }
    if (Result < 0 && errno == EINTR) continue;
    if (Result < 0 && errno != EAGAIN) {
      FError = ErrnoText(errno);
      return Written;
    }
    // A reader that holds the device side and reads nothing: wait within Bound.
    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now());
    if (Left.count() <= 0) return Written;
    pollfd Fd = {FMaster, POLLOUT, 0};
    if (poll(&Fd, 1, static_cast<int>(std::min<int64_t>(Left.count(), INT32_MAX))) < 0 &&
        errno != EINTR) {
      return Written;
    }
  }
  return Written;
}

}  // namespace

std::unique_ptr<TSerialDevice> CreateVirtualSerialDevice(std::string& DevicePath,
                                                         std::string& Error) {
  const int Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Master < 0) {
    Error = "cannot make a pseudo-terminal: " + ErrnoText(errno);
    return nullptr;
  }
  const char* Name = nullptr;
  if (grantpt(Master) != 0 || unlockpt(Master) != 0 || (Name = ptsname(Master)) == nullptr) {
    Error = "cannot make a pseudo-terminal: " + ErrnoText(errno);
    close(Master);
    return nullptr;
  }
  DevicePath = Name;
  // Raw from the start, for whoever opens the device side first.
  termios Termios{};
  if (tcgetattr(Master, &Termios) == 0) {
    cfmakeraw(&Termios);
    tcsetattr(Master, TCSANOW, &Termios);
  }
  // Until the device side has been opened once, the kernel does not report
  // that nobody holds it; open and close it once so that it does.
  const int Device = open(DevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Device < 0) {
    Error = DevicePath + ": " + ErrnoText(errno);
    close(Master);
    return nullptr;
  }
  close(Device);
  return std::make_unique<TVirtualSerialDevice>(Master, DevicePath);
}
