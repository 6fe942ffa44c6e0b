// A request to stop the program from outside: SIGINT or SIGTERM on POSIX,
// Ctrl+C, Ctrl+Break or the console being closed on Windows. The request
// wakes the event loop itself; nothing looks for it in the meantime.
#pragma once

#include <asio/io_context.hpp>
#include <functional>
#include <memory>

class TStopRequests {
 public:
  // From now on a request no longer ends the process at once: OnStop is
  // called on the loop's thread instead.
  TStopRequests(asio::io_context& Loop, std::function<void()> OnStop);
  ~TStopRequests();
  TStopRequests(const TStopRequests&) = delete;
  TStopRequests& operator=(const TStopRequests&) = delete;

  // Tells the platform that the program has stopped cleanly (Windows waits
  // for this before it ends a process whose console is being closed).
  void StoppedCleanly();

  struct Impl;

 private:
  std::unique_ptr<Impl> FImpl;
};
