// The virtual port on POSIX systems: the controlling (master) side of a
// pseudo-terminal, held for the whole life of the device and read and written
// through the loop like any port (serial_device_posix.h). What this file adds
// is what the port does while nobody holds the device side.
//
// The kernel tells it: the controlling side reports a hang-up, and its reads
// fail with EIO, while no descriptor of the device side is open. It reports
// it at once and for as long as nobody holds the device side, so nothing may
// wait on the controlling side meanwhile: every wait would end at once. The
// read waits instead on an inotify watch of the device side's node, which
// hears of every open, and looks at the line again after each. A descriptor
// of the device side kept open by the program would end the hang-ups, but
// then the kernel would no longer tell whether anyone else holds it.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "loop/loop_timer.h"
#include "serial/serial_device_posix.h"
#include "serial/virtual_port.h"

namespace {

// Without an inotify watch (the user's quota of them used up), the read
// looks again this often while nobody holds the device side.
constexpr std::chrono::milliseconds Recheck(200);

std::string ErrnoText(int Error) {
  return std::strerror(Error);
}

class TVirtualSerialDevice final : public TPosixLine {
 public:
  // Master is held from now on; Watch, an inotify descriptor that watches
  // the device side for opens, or -1, too.
  TVirtualSerialDevice(TEventLoop& Loop, std::string Path)
      : TPosixLine(Loop), FPath(std::move(Path)), FWatch(Loop.Context()), FRecheck(Loop) {}
  ~TVirtualSerialDevice() override { Close(); }

  // False, with Error, when the loop does not take the descriptors.
  bool Hold(int Master, int Watch, std::string& Error);

  bool Open(int32_t PortNumber) override;
  bool OpenPath(const std::string& Path) override;
  void Close() override;
  // No wire: the rate only sets the countdowns of the port object.
  bool SetBaudRate(uint32_t BaudRate) override {
    FBaudRate = BaudRate;
    return true;
  }
  void AsyncRead(uint8_t* Buffer, size_t Size, TIoDone Done) override;
  void AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) override;
  bool FarEndPresent() override;

 private:
  // Reads once the device side may be back, or as soon as bytes it left
  // behind wait.
  void ReadWhenBack(uint8_t* Buffer, size_t Size, TIoDone Done);
  // POLLHUP while nobody holds the device side; POLLIN while bytes from it wait.
  short LineEvents();
  void Discard();
  void DrainWatch();
  void StopWatching();

  const std::string FPath;
  int FMaster = -1;
  asio::posix::stream_descriptor FWatch;  // not open without a watch
  TLoopTimer FRecheck;
};

bool TVirtualSerialDevice::Hold(int Master, int Watch, std::string& Error) {
  std::error_code Failure;
  FStream.assign(Master, Failure);
  if (Failure) {
    close(Master);
    if (Watch >= 0) close(Watch);
    Error = "reading could not be started: " + Failure.message();
    return false;
  }
  FMaster = Master;
  if (Watch >= 0) {
    FWatch.assign(Watch, Failure);
    if (Failure) close(Watch);  // the 200 ms look instead
  }
  return true;
}

bool TVirtualSerialDevice::Open(int32_t PortNumber) {
  FError = "COM" + std::to_string(PortNumber) + " is not " + FPath;
  return false;
}

bool TVirtualSerialDevice::OpenPath(const std::string& Path) {
  if (IsOpen()) {
    FError = "the port is already open";
    return false;
  }
  if (Path != FPath) {
    FError = Path + " is not " + FPath;
    return false;
  }
  FError.clear();
  Began();
  return true;
}

// The descriptors stay: the device side keeps its name until the device goes.
void TVirtualSerialDevice::Close() {
  if (!IsOpen()) return;
  Ended();
  std::error_code Ignored;
  FStream.cancel(Ignored);
  if (FWatch.is_open()) FWatch.cancel(Ignored);
  FRecheck.Stop();
}

void TVirtualSerialDevice::AsyncRead(uint8_t* Buffer, size_t Size, TIoDone Done) {
  FStream.async_read_some(asio::buffer(Buffer, Size),
                          [this, Opening = Opening(), Buffer, Size, Done = std::move(Done)](
                              const std::error_code& Error, size_t Count) mutable {
                            if (!Opening.Lasts()) return;
                            // The controlling side reads EIO only while nobody holds the device
                            // side; by now someone may, so the look at the line decides.
                            if (IsErrno(Error, EIO) || Error == asio::error::eof) {
                              ReadWhenBack(Buffer, Size, std::move(Done));
                              return;
                            }
                            Done(Error, Count);
                          });
}

void TVirtualSerialDevice::ReadWhenBack(uint8_t* Buffer, size_t Size, TIoDone Done) {
  // Opens heard of so far are answered by the look below; one after it
  // ends the wait.
  DrainWatch();
  const short Events = LineEvents();
  if ((Events & POLLHUP) == 0 || (Events & POLLIN) != 0) {
    AsyncRead(Buffer, Size, std::move(Done));
    return;
  }
  // Whatever the one who left did not read is not for the next opener.
  Discard();
  auto Again = [this, Opening = Opening(), Buffer, Size,
                Done = std::move(Done)](const std::error_code& Error) mutable {
    if (!Opening.Lasts()) return;
    if (Error) StopWatching();
    ReadWhenBack(Buffer, Size, std::move(Done));
  };
  if (FWatch.is_open()) {
    FWatch.async_wait(asio::posix::stream_descriptor::wait_read, std::move(Again));
  } else {
    // TLoopTimer keeps a copyable handler.
    auto Shared = std::make_shared<decltype(Again)>(std::move(Again));
    FRecheck.StartAfter(Recheck, [Shared] { (*Shared)(std::error_code()); });
  }
}

// A far end gone during the write leaves no rest behind for the next one.
void TVirtualSerialDevice::AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) {
  FStream.async_write_some(asio::buffer(Data, Size),
                           [this, Opening = Opening(), Done = std::move(Done)](
                               const std::error_code& Error, size_t Count) {
                             if (!Opening.Lasts()) return;
                             FarEndPresent();
                             Done(Error, Count);
                           });
}

// Asked before each message: the line would keep the bytes for whoever comes
// next, where a line with nothing attached drops them.
bool TVirtualSerialDevice::FarEndPresent() {
  if ((LineEvents() & POLLHUP) == 0) return true;
  Discard();
  return false;
}

// A failed look counts as a device side that is there: writes then go to the
// line, which is what it would do anyway.
short TVirtualSerialDevice::LineEvents() {
  pollfd Fd = {FMaster, POLLIN, 0};
  return poll(&Fd, 1, 0) < 0 ? 0 : Fd.revents;
}

// What the kernel keeps for the device side goes: the bytes not yet handed
// to its line discipline (an output flush of the controlling side) and those
// waiting in it (a flushing set-up of the device side's unchanged settings,
// which the controlling side makes for it). Neither touches what came from
// the device side. A flush that fails leaves bytes for the next opener,
// which is all it costs.
void TVirtualSerialDevice::Discard() {
  tcflush(FMaster, TCOFLUSH);
  termios Settings{};
  if (tcgetattr(FMaster, &Settings) == 0) tcsetattr(FMaster, TCSAFLUSH, &Settings);
}

void TVirtualSerialDevice::DrainWatch() {
  if (!FWatch.is_open()) return;
  alignas(inotify_event) char Events[4096];
  for (;;) {
    const ssize_t Count = read(FWatch.native_handle(), Events, sizeof Events);
    if (Count > 0 || (Count < 0 && errno == EINTR)) continue;
    if (Count < 0 && errno != EAGAIN) StopWatching();
    return;
  }
}

void TVirtualSerialDevice::StopWatching() {
  std::error_code Ignored;
  FWatch.close(Ignored);
}

}  // namespace

std::unique_ptr<TSerialDevice> CreateVirtualSerialDevice(TEventLoop& Loop, std::string& DevicePath,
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
  // Raw from the start, for whoever opens the device side first. A terminal
  // that refuses it still carries bytes; the device under test sets its side
  // as it needs.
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
  int Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Watch >= 0 && inotify_add_watch(Watch, DevicePath.c_str(), IN_OPEN) < 0) {
    close(Watch);
    Watch = -1;
  }
  auto Port = std::make_unique<TVirtualSerialDevice>(Loop, DevicePath);
  if (!Port->Hold(Master, Watch, Error)) return nullptr;
  return Port;
}
