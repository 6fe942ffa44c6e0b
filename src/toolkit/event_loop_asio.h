// The event loop of a run without a window: one Asio io_context on the
// thread that runs it. While it lives, it provides the timers' countdowns;
// other threads hand work to it by posting to Context().
#pragma once

#include <asio/io_context.hpp>
#include <memory>

class TAsioEventLoop {
 public:
  // Installs the loop's countdowns as the timers' factory; only one loop
  // lives at a time.
  TAsioEventLoop();
  ~TAsioEventLoop();
  TAsioEventLoop(const TAsioEventLoop&) = delete;
  TAsioEventLoop& operator=(const TAsioEventLoop&) = delete;

  asio::io_context& Context() { return FContext; }

  // Handles events until Stop; waits without a tick while nothing is due.
  void Run();
  // Ends Run once the handler under way has returned; from the loop's thread.
  void Stop();

 private:
  asio::io_context FContext{1};
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> FWork;
};
