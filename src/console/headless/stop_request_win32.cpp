// Asio first: it includes winsock2.h, which must come before windows.h.
#include <asio/post.hpp>
#include <atomic>

#include "console/headless/stop_request.h"

#include <windows.h>

namespace {

// The console handler runs on a thread of its own; it reaches the loop
// through these while a TStopRequests lives.
std::atomic<TStopRequests::Impl*> Watching{nullptr};

}  // namespace

struct TStopRequests::Impl {
  explicit Impl(asio::io_context& Context) : Loop(Context) {}
  asio::io_context& Loop;
  std::function<void()> OnStop;
  HANDLE Stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // set once stopped cleanly
};

namespace {

// For a console being closed, Windows ends the process as soon as the
// handler returns: wait (a few seconds at most) until the program has
// stopped.
BOOL WINAPI OnConsoleEvent(DWORD Event) {
  TStopRequests::Impl* Watcher = Watching.load();
  if (Watcher == nullptr) return FALSE;
  asio::post(Watcher->Loop, [Watcher] { Watcher->OnStop(); });
  if (Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT || Event == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(Watcher->Stopped, 4000);
  }
  return TRUE;
}

}  // namespace

TStopRequests::TStopRequests(asio::io_context& Loop, std::function<void()> OnStop)
    : FImpl(std::make_unique<Impl>(Loop)) {
  FImpl->OnStop = std::move(OnStop);
  Watching = FImpl.get();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// The handler stays installed and the event open: a request that comes
// during the exit is still held until the process ends.
TStopRequests::~TStopRequests() {
  Watching = nullptr;
  (void)FImpl.release();
}

void TStopRequests::StoppedCleanly() {
  SetEvent(FImpl->Stopped);
}
