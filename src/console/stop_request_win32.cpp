#include <windows.h>

#include <atomic>

#include "console/stop_request.h"

namespace {

std::atomic<bool> Requested{false};
HANDLE Stopped = nullptr;  // set once the program has stopped cleanly

// Runs on a thread of its own. For a console being closed, Windows ends the
// process as soon as the handler returns: wait (a few seconds at most) until
// the program has stopped.
BOOL WINAPI OnConsoleEvent(DWORD Event) {
  Requested = true;
  if (Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT || Event == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(Stopped, 4000);
  }
  return TRUE;
}

}  // namespace

void WatchStopRequests() {
  Stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested() {
  return Requested;
}

void StoppedCleanly() {
  if (Stopped != nullptr) SetEvent(Stopped);
}
