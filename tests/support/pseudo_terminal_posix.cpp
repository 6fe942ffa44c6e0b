/*
 * Builds the test's far end: TPseudoTerminal owns the master and a held slave descriptor. TFarEnd
 * sets the slave raw and runs a reader thread that drains the master into a time-stamped buffer,
 * copying each chunk to a relay descriptor when one is set. A pipe carries the order to stop:
 * StopReading writes one byte and joins the thread. Pause also consumes that byte, so a later
 * Resume's thread does not see it and quit at once. TPortMapping points XDG_CONFIG_HOME at a
 * temporary directory and restores it on destruction.
 */
#include "pseudo_terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace {

void Check(bool Ok, const char* What) {
  if (!Ok) throw std::system_error(errno, std::generic_category(), What);
}

}  // namespace

TPseudoTerminal::TPseudoTerminal() {
  FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  Check(FMaster >= 0, "posix_openpt");
  Check(grantpt(FMaster) == 0 && unlockpt(FMaster) == 0, "unlockpt");
  FSlavePath = ptsname(FMaster);
  FSlave = open(FSlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  Check(FSlave >= 0, "open slave");
}

TPseudoTerminal::~TPseudoTerminal() {
  CloseMaster();
  if (FSlave >= 0) close(FSlave);
}

void TPseudoTerminal::MakeRaw() {
  termios Settings{};
  Check(tcgetattr(FSlave, &Settings) == 0, "tcgetattr");
  cfmakeraw(&Settings);
  Check(tcsetattr(FSlave, TCSANOW, &Settings) == 0, "tcsetattr");
}

void TPseudoTerminal::CloseMaster() {
  if (FMaster >= 0) close(FMaster);
  FMaster = -1;
}

TFarEnd::TFarEnd() {
  FTerminal.MakeRaw();
  Check(pipe2(FStopPipe, O_CLOEXEC) == 0, "pipe2");
  FReader = std::thread([this] { ReadLoop(); });
}

TFarEnd::~TFarEnd() {
  StopReading();
  for (int Fd : FStopPipe) {
    if (Fd >= 0) close(Fd);
  }
}

void TFarEnd::StopReading() {
  if (!FReader.joinable()) return;
  const char Stop = 0;
  (void)!write(FStopPipe[1], &Stop, 1);
  FReader.join();
}

void TFarEnd::Pause() {
  if (!FReader.joinable()) return;
  StopReading();
  char Stop = 0;
  (void)!read(FStopPipe[0], &Stop, 1);  // the order the reader has obeyed
}

void TFarEnd::Resume() {
  // Starts no thread after Hangup, when the master is -1, nor while a reader already runs.
  if (FReader.joinable() || FTerminal.Master() < 0) return;
  FReader = std::thread([this] { ReadLoop(); });
}

void TFarEnd::ReadLoop() {
  char Buffer[4096];
  for (;;) {
    pollfd Fds[2] = {{FTerminal.Master(), POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
    if (poll(Fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop order wins even when data is waiting, so unread bytes stay in the master after a
    // stop.
    if (Fds[1].revents != 0) return;
    const ssize_t Got = read(FTerminal.Master(), Buffer, sizeof Buffer);
    if (Got <= 0) {
      if (Got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;  // hung up
    }
    std::lock_guard<std::mutex> Guard(FLock);
    FChunks.push_back({TClock::now(), FReceived.size()});
    FReceived.append(Buffer, static_cast<size_t>(Got));
    for (ssize_t Done = 0; FRelay >= 0 && Done < Got;) {
      const ssize_t Put = write(FRelay, Buffer + Done, static_cast<size_t>(Got - Done));
      // When the relay is full or fails, the rest of this chunk is not relayed, though it is still
      // recorded in FReceived.
      if (Put <= 0) break;
      Done += Put;
    }
  }
}

std::string TFarEnd::Received() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FReceived;
}

TFarEnd::TClock::time_point TFarEnd::ArrivalOf(size_t Offset) const {
  std::lock_guard<std::mutex> Guard(FLock);
  TClock::time_point At{};
  // Chunks are in offset order, so the last one starting at or before Offset holds that byte: with
  // chunks at offsets 0 and 10, byte 12 is in the second. With nothing received, the result is the
  // clock's epoch.
  for (const TChunk& Chunk : FChunks) {
    if (Chunk.Offset > Offset) break;
    At = Chunk.At;
  }
  return At;
}

void TFarEnd::RelayTo(int Fd) {
  std::lock_guard<std::mutex> Guard(FLock);
  FRelay = Fd;
}

void TFarEnd::Hangup() {
  // The reader is stopped first, so it never polls a descriptor that is being closed.
  StopReading();
  FTerminal.CloseMaster();
}

TPortMapping::TPortMapping() {
  char Root[] = "/tmp/gnss-test-XXXXXX";
  Check(mkdtemp(Root) != nullptr, "mkdtemp");
  FRoot = Root;
  std::filesystem::create_directories(FRoot / "gnss-emulator" / "ports");
  if (const char* Old = std::getenv("XDG_CONFIG_HOME")) {
    FHadConfigHome = true;
    FOldConfigHome = Old;
  }
  setenv("XDG_CONFIG_HOME", FRoot.c_str(), 1);
}

void TFarEnd::HoldExclusively() {
  Check(ioctl(FTerminal.Slave(), TIOCEXCL) == 0, "TIOCEXCL");
}

void TPortMapping::Add(int PortNumber, const std::string& Target) {
  // create_symlink throws if the link exists already, as when the same port is mapped twice.
  std::filesystem::create_symlink(Target, Link(PortNumber));
}

std::filesystem::path TPortMapping::Link(int PortNumber) const {
  return FRoot / "gnss-emulator" / "ports" / ("com" + std::to_string(PortNumber));
}

TPortMapping::~TPortMapping() {
  if (FHadConfigHome) {
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  std::error_code Ignored;
  std::filesystem::remove_all(FRoot, Ignored);
}
