/*
 * Gives a test the far end of a serial line: a pseudo-terminal master that the test writes and
 * reads, with its slave held open and named by SlavePath. It also maps a COM port number to a
 * device through a com<n> symlink under a temporary XDG_CONFIG_HOME. Send and Receive keep the
 * window thread's events running between attempts. TPortMapping restores the variable and deletes
 * the directory when it is destroyed.
 */
#include "pseudo_terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "message_pump.h"

namespace {

void Check(bool Ok, const char* What) {
  if (!Ok) throw std::runtime_error(std::string(What) + ": " + std::strerror(errno));
}

}  // namespace

TPseudoTerminal::TPseudoTerminal() {
  FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  Check(FMaster >= 0, "posix_openpt");
  // A failure of either call is reported as unlockpt; ptsname names a slave that can be opened
  // only after both have succeeded.
  Check(grantpt(FMaster) == 0 && unlockpt(FMaster) == 0, "unlockpt");
  FSlavePath = ptsname(FMaster);
  FSlave = open(FSlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  Check(FSlave >= 0, "open slave");
}

TPseudoTerminal::~TPseudoTerminal() {
  CloseMaster();
  if (FSlave >= 0) close(FSlave);
}

void TPseudoTerminal::CloseMaster() {
  if (FMaster >= 0) close(FMaster);
  FMaster = -1;
}

void TPseudoTerminal::Send(const std::string& Bytes) {
  size_t Done = 0;
  const auto End = std::chrono::steady_clock::now() + PumpDeadline;
  while (Done < Bytes.size()) {
    const ssize_t Count = write(FMaster, Bytes.data() + Done, Bytes.size() - Done);
    if (Count > 0) {
      Done += static_cast<size_t>(Count);
      continue;
    }
    // A write of zero bytes, or any error other than EAGAIN or EINTR, throws; a full master falls
    // through to the wait below.
    Check(Count < 0 && (errno == EAGAIN || errno == EINTR), "write master");
    // The deadline counts from the start of the call, not from the last progress, so a slow send
    // can fail while bytes still move.
    if (std::chrono::steady_clock::now() > End) throw std::runtime_error("far end cannot send");
    // The port takes the bytes in only while the window thread runs.
    Application->ProcessMessages();
    pollfd Fd = {FMaster, POLLOUT, 0};
    poll(&Fd, 1, 1);
  }
}

std::string TPseudoTerminal::Receive(size_t Count) {
  std::string Bytes;
  PumpUntil([&] {
    char Buffer[4096];
    // Asks only for what is still missing, so nothing past Count is taken from the master: with
    // Count 10 and 6 bytes in hand, at most 4 are read.
    const ssize_t Got = read(FMaster, Buffer, std::min(sizeof Buffer, Count - Bytes.size()));
    if (Got > 0) Bytes.append(Buffer, static_cast<size_t>(Got));
    return Bytes.size() >= Count;
  });
  return Bytes;
}

TPortMapping::TPortMapping(int PortNumber, const std::string& Target) {
  char Root[] = "/tmp/gnss-serial-test-XXXXXX";
  Check(mkdtemp(Root) != nullptr, "mkdtemp");
  FRoot = Root;
  FPorts = FRoot + "/gnss-emulator/ports";
  std::filesystem::create_directories(FPorts);
  if (const char* Old = std::getenv("XDG_CONFIG_HOME")) {
    FHadConfigHome = true;
    FOldConfigHome = Old;
  }
  setenv("XDG_CONFIG_HOME", FRoot.c_str(), 1);
  Add(PortNumber, Target);
}

void TPortMapping::Add(int PortNumber, const std::string& Target) {
  // Port 3 becomes <root>/gnss-emulator/ports/com3; mapping the same number twice makes symlink
  // fail with EEXIST, which throws.
  const std::string Link = FPorts + "/com" + std::to_string(PortNumber);
  Check(symlink(Target.c_str(), Link.c_str()) == 0, "symlink");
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
