/*
 * Plays the device at the far end of a pseudo-terminal that the program opens as a COM port.
 * TPseudoTerminal owns both ends of a raw terminal. TFarEnd links the slave into the
 * configuration's ports directory and runs a reader thread. The thread records every byte the
 * program writes, with each chunk's arrival time, under FLock, and can copy the bytes to a relay
 * descriptor. The reader waits in poll on a stop pipe, a wake pipe and the master. Hangup, Pause
 * and Resume steer it through those pipes.
 */
#include "far_end.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace {

void Check(bool Ok, const char* What) {
  // Reports the failed step by name, together with the errno it left.
  if (!Ok) throw std::system_error(errno, std::generic_category(), What);
}

}  // namespace

TPseudoTerminal::TPseudoTerminal() {
  FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  Check(FMaster >= 0, "posix_openpt");
  Check(grantpt(FMaster) == 0 && unlockpt(FMaster) == 0, "unlockpt");
  FSlavePath = ptsname(FMaster);
  // The slave is opened here so that raw mode can be set on it.
  FSlave = open(FSlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  Check(FSlave >= 0, "open slave");
  termios Settings{};
  Check(tcgetattr(FSlave, &Settings) == 0, "tcgetattr");
  // Raw mode passes bytes through unchanged, with no echo, line editing or newline translation.
  cfmakeraw(&Settings);
  Check(tcsetattr(FSlave, TCSANOW, &Settings) == 0, "tcsetattr");
}

TPseudoTerminal::~TPseudoTerminal() {
  Close();
}

void TPseudoTerminal::Close() {
  if (FSlave >= 0) close(FSlave);
  if (FMaster >= 0) close(FMaster);
  FSlave = FMaster = -1;
}

TFarEnd::TFarEnd(const std::filesystem::path& ConfigHome, int PortNumber) {
  const std::filesystem::path Ports = ConfigHome / "gnss-emulator" / "ports";
  std::filesystem::create_directories(Ports);
  FLink = Ports / ("com" + std::to_string(PortNumber));
  // The link named com<PortNumber> points at the slave, which is how the port number finds this
  // terminal.
  std::filesystem::create_symlink(FTerminal.SlavePath(), FLink);
  Check(pipe2(FStopPipe, O_CLOEXEC) == 0, "pipe2");
  // The wake pipe is non-blocking, so the drain loop in ReadLoop ends once the pipe is empty
  // instead of blocking.
  Check(pipe2(FWakePipe, O_CLOEXEC | O_NONBLOCK) == 0, "pipe2");
  FReader = std::thread([this] { ReadLoop(); });
}

TFarEnd::~TFarEnd() {
  // A stop byte ends ReadLoop; the join then waits for the thread before the descriptors it polls
  // are closed.
  if (FStopPipe[1] >= 0) {
    const char Stop = 0;
    (void)!write(FStopPipe[1], &Stop, 1);
  }
  if (FReader.joinable()) FReader.join();
  for (int Fd : {FStopPipe[0], FStopPipe[1], FWakePipe[0], FWakePipe[1]}) {
    if (Fd >= 0) close(Fd);
  }
  std::error_code Ignored;
  // The error is ignored, so a link that is already gone does not throw.
  std::filesystem::remove(FLink, Ignored);
}

void TFarEnd::ReadLoop() {
  char Buffer[4096];
  for (;;) {
    pollfd Fds[3] = {
        {FStopPipe[0], POLLIN, 0}, {FWakePipe[0], POLLIN, 0}, {FTerminal.Master(), POLLIN, 0}};
    // While paused or after a close, the master is left out of the poll set. The program's bytes
    // then stay unread in the terminal.
    const bool Reading = FTerminal.Master() >= 0 && !FPaused;
    if (poll(Fds, Reading ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (Fds[0].revents != 0) return;
    // A wake byte only makes the loop rebuild its poll set, taking up the new FPaused.
    if (Fds[1].revents != 0) {
      char Drained[16];
      while (read(FWakePipe[0], Drained, sizeof Drained) > 0) {
      }
      continue;
    }
    if (!Reading) continue;
    const ssize_t Got = read(FTerminal.Master(), Buffer, sizeof Buffer);
    if (Got <= 0) {
      if (Got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A read of 0 or a failed read ends the thread, as after a hang-up.
      return;  // hung up
    }
    std::lock_guard<std::mutex> Guard(FLock);
    // Each chunk records its start offset in FReceived, for ArrivalOf.
    FChunks.push_back({TTestClock::now(), FReceived.size()});
    FReceived.append(Buffer, static_cast<size_t>(Got));
    for (ssize_t Done = 0; FRelay >= 0 && Done < Got;) {
      const ssize_t Put = write(FRelay, Buffer + Done, static_cast<size_t>(Got - Done));
      // A failed or zero-length relay write drops the rest of this chunk from the relay only.
      if (Put <= 0) break;
      Done += Put;
    }
  }
}

void TFarEnd::Write(std::string_view Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    // Loops until every byte is written. A write interrupted by a signal is retried; any other
    // failure throws.
    const ssize_t Put = write(FTerminal.Master(), Bytes.data() + Done, Bytes.size() - Done);
    Check(Put > 0 || errno == EINTR, "write to the program");
    if (Put > 0) Done += static_cast<size_t>(Put);
  }
}

std::string TFarEnd::Received() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FReceived;
}

std::vector<TFarEnd::TChunk> TFarEnd::Chunks() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FChunks;
}

// Gives the arrival time of the last chunk starting at or before Offset. With chunks at offsets 0,
// 80 and 160, Offset 100 gives the time of the chunk at 80. With no chunks, it gives the default
// time_point.
TTestClock::time_point TFarEnd::ArrivalOf(size_t Offset) const {
  std::lock_guard<std::mutex> Guard(FLock);
  TTestClock::time_point At{};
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

// The reader is stopped and joined before the terminal closes, so it never polls a closed
// descriptor.
void TFarEnd::Hangup() {
  const char Stop = 0;
  (void)!write(FStopPipe[1], &Stop, 1);
  if (FReader.joinable()) FReader.join();
  FTerminal.Close();
}

void TFarEnd::Pause() {
  FPaused = true;
  const char Wake = 0;
  (void)!write(FWakePipe[1], &Wake, 1);
}

void TFarEnd::Resume() {
  FPaused = false;
  const char Wake = 0;
  (void)!write(FWakePipe[1], &Wake, 1);
}
