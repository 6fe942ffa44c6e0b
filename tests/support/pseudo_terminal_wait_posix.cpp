// The far end's waits on the window thread: it goes on handling its events
// while the far end waits for room or for bytes.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "pseudo_terminal_posix.h"
#include "toolkit/application.h"
#include "wait_for.h"

void TPseudoTerminal::Send(std::string_view Bytes) {
  size_t Done = 0;
  const auto End = std::chrono::steady_clock::now() + WaitDeadline;
  while (Done < Bytes.size()) {
    const ssize_t Count = write(FMaster, Bytes.data() + Done, Bytes.size() - Done);
    if (Count > 0) {
      Done += static_cast<size_t>(Count);
      continue;
    }
    if (Count >= 0 || (errno != EAGAIN && errno != EINTR)) {
      throw std::system_error(errno, std::generic_category(), "write master");
    }
    if (std::chrono::steady_clock::now() > End) throw std::runtime_error("far end cannot send");
    Application->ProcessMessages();
    pollfd Fd = {FMaster, POLLOUT, 0};
    poll(&Fd, 1, 1);
  }
}

std::string TPseudoTerminal::Receive(size_t Count) {
  std::string Bytes;
  WaitFor([&] {
    char Buffer[4096];
    const ssize_t Got = read(FMaster, Buffer, std::min(sizeof Buffer, Count - Bytes.size()));
    if (Got > 0) Bytes.append(Buffer, static_cast<size_t>(Got));
    return Bytes.size() >= Count;
  });
  return Bytes;
}
