// The serial device on POSIX systems: a tty opened exclusively, set to 19200
// 8N1 byte-transparent, and read and written through the loop's io_context.
// Nothing here waits: the descriptor is non-blocking, and epoll tells the
// loop when it can be read or written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <optional>

#include "serial/port_path_posix.h"
#include "serial/serial_device.h"
#include "serial/serial_device_posix.h"
#include "serial/termios_posix.h"

namespace {

const char* const DisconnectedText = "the device was disconnected";
const char* const InUseText = "the port is in use";
constexpr uint32_t LineBaudRate = 19200;

std::string ErrnoText(int Error) {
  return std::strerror(Error);
}

}  // namespace

TPosixLine::TPosixLine(TEventLoop& Loop) : FLoop(Loop), FStream(Loop.Context()) {}

bool TPosixLine::TOpening::Lasts() const {
  const std::shared_ptr<uint64_t> Count = FCount.lock();
  return Count && *Count == FNumber;
}

TPosixLine::TOpening TPosixLine::Opening() const {
  TOpening This;
  This.FCount = FOpenings;
  This.FNumber = *FOpenings;
  return This;
}

TIoDone TPosixLine::Guarded(TIoDone Done) const {
  return [Opening = Opening(), Done = std::move(Done)](const std::error_code& Error, size_t Count) {
    if (Opening.Lasts()) Done(Error, Count);
  };
}

// Asio cancels what is under way on a descriptor when it is closed or its
// operations are cancelled, and hands the handlers operation_aborted through
// the loop later; the new count turns them away.
void TPosixLine::Ended() {
  FOpen = false;
  ++*FOpenings;
}

void TPosixLine::AsyncRead(uint8_t* Buffer, size_t Size, TIoDone Done) {
  FStream.async_read_some(asio::buffer(Buffer, Size), Guarded(std::move(Done)));
}

void TPosixLine::AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) {
  FStream.async_write_some(asio::buffer(Data, Size), Guarded(std::move(Done)));
}

// A pseudo-terminal whose other side closed reads as end of file or EIO; a
// USB adapter pulled out reads as EIO, and its node then gives ENXIO or
// ENODEV.
std::string TPosixLine::FailureText(const std::error_code& Error) const {
  if (Error == asio::error::eof || IsErrno(Error, EIO) || IsErrno(Error, ENXIO) ||
      IsErrno(Error, ENODEV)) {
    return DisconnectedText;
  }
  return Error.message();
}

bool TPosixLine::IsErrno(const std::error_code& Error, int Number) {
  return Error.value() == Number && (Error.category() == asio::error::get_system_category() ||
                                     Error.category() == std::system_category() ||
                                     Error.category() == std::generic_category());
}

namespace {

class TPosixSerialDevice final : public TPosixLine {
 public:
  explicit TPosixSerialDevice(TEventLoop& Loop) : TPosixLine(Loop) {}
  ~TPosixSerialDevice() override { Close(); }

  bool Open(int32_t PortNumber) override;
  bool OpenPath(const std::string& Path) override;
  void Close() override;
  bool SetBaudRate(uint32_t BaudRate) override;
  size_t OutputQueued() const override;

 private:
  // Sets the line on Fd; false, with FError, when it is refused.
  bool SetLine(int Fd);

  int FFd = -1;         // FStream's, while open
  termios FSettings{};  // as set at the open, the base of later rate changes
};

bool TPosixSerialDevice::Open(int32_t PortNumber) {
  if (IsOpen()) {
    FError = "the port is already open";
    return false;
  }
  const std::optional<std::string> Path = PortPath(PortNumber);
  if (!Path) {
    FError = "COM" + std::to_string(PortNumber) + " names no device";
    return false;
  }
  return OpenPath(*Path);
}

bool TPosixSerialDevice::OpenPath(const std::string& Path) {
  if (IsOpen()) {
    FError = "the port is already open";
    return false;
  }
  // O_NOCTTY: a tty opened by a process without one would otherwise become
  // its controlling terminal, and a hang-up would send it SIGHUP. O_NONBLOCK:
  // the open does not wait for carrier detect on a line without CLOCAL, and
  // every read and write after it returns at once.
  const int Fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    FError = Path + ": " + (errno == EBUSY ? InUseText : ErrnoText(errno));
    return false;
  }
  const auto Fail = [&](std::string Text, bool Exclusive) {
    if (Exclusive) ioctl(Fd, TIOCNXCL);  // nothing more to do if it fails
    close(Fd);
    FError = std::move(Text);
    return false;
  };
  if (!isatty(Fd)) return Fail(Path + ": not a serial device", false);
  // A line in exclusive mode is held by whoever set it (every open port of
  // this program does). The kernel lets root past it, so ask.
  int HeldExclusively = 0;
  if (ioctl(Fd, TIOCGEXCL, &HeldExclusively) != 0) {
    // Kernels before 3.8 do not know the question; the lock below still
    // keeps out every program that asks for it.
    if (errno != EINVAL && errno != ENOTTY) return Fail(Path + ": " + ErrnoText(errno), false);
  } else if (HeldExclusively != 0) {
    return Fail(Path + ": " + InUseText, false);
  }
  // The lock keeps out everyone who asks for it, root and this process
  // included; TIOCEXCL keeps out other programs that do not ask.
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    const int Error = errno;
    return Fail(Path + ": " + (Error == EWOULDBLOCK ? InUseText : ErrnoText(Error)), false);
  }
  if (ioctl(Fd, TIOCEXCL) != 0) return Fail(Path + ": " + ErrnoText(errno), false);
  if (!SetLine(Fd)) return Fail(FError, true);
  std::error_code Error;
  FStream.assign(Fd, Error);
  if (Error) return Fail("reading could not be started: " + Error.message(), true);
  FFd = Fd;
  FBaudRate = LineBaudRate;
  FError.clear();
  Began();
  return true;
}

// tcsetattr succeeds when any part of the settings was taken: a driver drops
// what it cannot do without a word, so the settings are read back.
bool TPosixSerialDevice::SetLine(int Fd) {
  termios Found{};
  if (tcgetattr(Fd, &Found) != 0) {
    FError = "the line settings could not be read: " + ErrnoText(errno);
    return false;
  }
  termios Wanted = Found;
  ApplyLineSettings(LineBaudRate, Wanted);
  if (tcsetattr(Fd, TCSANOW, &Wanted) != 0) {
    FError = "the line settings were refused: " + ErrnoText(errno);
    return false;
  }
  termios Taken{};
  if (tcgetattr(Fd, &Taken) != 0) {
    FError = "the line settings could not be read: " + ErrnoText(errno);
    return false;
  }
  if (!LineSettingsTaken(Wanted, Taken)) {
    FError = "the line settings were refused: the driver did not take all of them";
    return false;
  }
  FSettings = Wanted;
  return true;
}

void TPosixSerialDevice::Close() {
  if (!IsOpen()) return;
  Ended();
  // Errors here leave nothing to do: the descriptor goes either way, and
  // with it the lock.
  ioctl(FFd, TIOCNXCL);
  std::error_code Ignored;
  FStream.close(Ignored);
  FFd = -1;
}

// From the settings made at the open rather than the line's present ones:
// whatever someone changed behind the port's back is set right again.
bool TPosixSerialDevice::SetBaudRate(uint32_t BaudRate) {
  if (!IsOpen()) {
    FError = "the port is not open";
    return false;
  }
  termios Wanted = FSettings;
  if (!ApplyLineSettings(BaudRate, Wanted)) {
    FError = std::to_string(BaudRate) + " baud is not supported";
    return false;
  }
  termios Taken{};
  if (tcsetattr(FFd, TCSANOW, &Wanted) != 0 || tcgetattr(FFd, &Taken) != 0) {
    FError = ErrnoText(errno);
    return false;
  }
  if (!LineSettingsTaken(Wanted, Taken)) {
    FError = std::to_string(BaudRate) + " baud was refused by the driver";
    return false;
  }
  FSettings = Wanted;
  FBaudRate = BaudRate;
  return true;
}

// A driver that cannot tell (or a pseudo-terminal, which hands its bytes on
// at once) counts as empty.
size_t TPosixSerialDevice::OutputQueued() const {
  int Queued = 0;
  if (!IsOpen() || ioctl(FFd, TIOCOUTQ, &Queued) != 0) return 0;
  return Queued > 0 ? static_cast<size_t>(Queued) : 0;
}

}  // namespace

std::unique_ptr<TSerialDevice> CreateSerialDevice(TEventLoop& Loop) {
  return std::make_unique<TPosixSerialDevice>(Loop);
}
