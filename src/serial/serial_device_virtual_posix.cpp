// The virtual port on POSIX systems: the controlling (master) side of a
// pseudo-terminal, held for the whole life of the device and read and written
// by the POSIX serial device like any port (serial_device_posix.h). What this
// file adds is what the port does while nobody holds the device side.
//
// The kernel tells it: the controlling side reports a hang-up while no
// descriptor of the device side is open. It reports it at once and for as
// long as nobody holds the device side, so nothing may wait on the
// controlling side meanwhile: every wait would end at once. The reader waits
// instead on an inotify watch of the device side's node, which hears of every
// open, and asks the kernel again after each. A descriptor of the device side
// kept open by the program would end the hang-ups, but then the kernel would
// no longer tell whether anyone else holds it.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/serial_device_posix.h"
#include "serial/termios_posix.h"
#include "serial/virtual_port.h"

namespace {

// Without an inotify watch (the user's quota of them used up), the reader
// looks again this often while nobody holds the device side.
constexpr int RecheckMs = 200;

std::string ErrnoText(int Error) {
  return std::strerror(Error);
}

class TDeviceSidePresence final : public TFarEndPresence {
 public:
  // Watch: an inotify descriptor that watches the device side for opens, or
  // -1. Master stays the device's; Watch becomes this object's.
  TDeviceSidePresence(int Master, int Watch) : FMaster(Master), FWatch(Watch) {}
  ~TDeviceSidePresence() override {
    if (FWatch >= 0) close(FWatch);
  }
  TDeviceSidePresence(const TDeviceSidePresence&) = delete;
  TDeviceSidePresence& operator=(const TDeviceSidePresence&) = delete;

  bool Present() override {
    if ((LineEvents() & POLLHUP) == 0) return true;
    Discard();
    return false;
  }

  bool AwaitReturn(int WakeFd) override {
    for (;;) {
      // Opens heard of so far are answered by the look below; one after it
      // ends the wait.
      DrainWatch();
      // Bytes that the device under test wrote before it left are read too.
      const short Events = LineEvents();
      if ((Events & POLLHUP) == 0 || (Events & POLLIN) != 0) return true;
      pollfd Fds[2] = {{WakeFd, POLLIN, 0}, {FWatch, POLLIN, 0}};
      const int Ready = poll(Fds, FWatch >= 0 ? 2 : 1, FWatch >= 0 ? -1 : RecheckMs);
      if (Ready < 0 && errno != EINTR) StopWatching();
      if (Ready > 0 && Fds[0].revents != 0) return false;
    }
  }

 private:
  // POLLHUP while nobody holds the device side; POLLIN while bytes from it wait.
  short LineEvents() const {
    pollfd Fd = {FMaster, POLLIN, 0};
    return poll(&Fd, 1, 0) < 0 ? 0 : Fd.revents;
  }

  // What the kernel keeps for the device side goes: the bytes not yet handed
  // to its line discipline (an output flush of the controlling side) and
  // those waiting in it (a flushing set-up of the device side's unchanged
  // settings, which the controlling side makes for it). Neither touches what
  // came from the device side.
  void Discard() {
    tcflush(FMaster, TCOFLUSH);
    termios Settings{};
    if (tcgetattr(FMaster, &Settings) == 0) tcsetattr(FMaster, TCSAFLUSH, &Settings);
  }

  void DrainWatch() {
    if (FWatch < 0) return;
    alignas(inotify_event) char Events[4096];
    for (;;) {
      const ssize_t Count = read(FWatch, Events, sizeof Events);
      if (Count > 0 || (Count < 0 && errno == EINTR)) continue;
      if (Count < 0 && errno != EAGAIN) StopWatching();
      return;
    }
  }

  void StopWatching() {
    if (FWatch >= 0) close(FWatch);
    FWatch = -1;
  }

  const int FMaster;
  int FWatch;
};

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
  int Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Watch >= 0 && inotify_add_watch(Watch, DevicePath.c_str(), IN_OPEN) < 0) {
    close(Watch);
    Watch = -1;
  }
  return CreateSerialDeviceOn(Master, DevicePath,
                              std::make_unique<TDeviceSidePresence>(Master, Watch));
}
