// TEventLoop: the one event loop of a process. Every receiver, device,
// socket and timer of a run is handed this object and does its work through
// it, on the one thread that runs it: nothing that runs on it waits, and
// nothing on it needs a lock.
//
// The loop is Asio's io_context. Its timers count on the steady clock, or on
// a clock that a test drives (TLoopClock), so that tests of timed behaviour
// are exact and need no real-time waits.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

// On Windows, Asio brings in windows.h, whose SendMessage macro would give
// the endpoints' SendMessage another name wherever the loop is known than
// where it is not. The Win32 function keeps its explicit names
// (SendMessageW).
#ifdef SendMessage
#undef SendMessage
#endif

class TLoopTimer;

using TLoopTime = std::chrono::steady_clock::time_point;

// A clock of a test's own, which the test moves forward. It tells the timers
// registered with it when their time has come, on the test's thread (the
// loop's thread), in the order of their due times.
class TLoopClock {
 public:
  virtual ~TLoopClock() = default;
  virtual TLoopTime Now() const = 0;
  // Registers Timer to be fired (TLoopTimer::Fire) once Due has come;
  // replaces an earlier registration of the same timer.
  virtual void Schedule(TLoopTimer& Timer, TLoopTime Due) = 0;
  // Forgets Timer's registration, if any.
  virtual void Cancel(TLoopTimer& Timer) = 0;
};

class TEventLoop {
 public:
  // Timers on the steady clock.
  TEventLoop();
  // Timers on Clock, which must outlive the loop.
  explicit TEventLoop(TLoopClock& Clock);
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  asio::io_context& Context() { return FContext; }
  // The time the loop's timers count on.
  TLoopTime Now() const;
  // The test's clock, or nullptr on the steady clock.
  TLoopClock* TestClock() const { return FClock; }

  // Handles events until Stop; waits without a tick while nothing is due.
  // An exception that escapes a handler goes to the error handler, and the
  // loop goes on.
  void Run();
  // Where such exceptions go; by default HandleCurrentException
  // (toolkit/event_errors.h).
  void SetErrorHandler(std::function<void(const std::exception& Error)> Handler);
  // Ends Run once the handler under way has returned. From any thread.
  void Stop();
  // Runs Work on the loop's thread, after the handlers already queued. From
  // any thread.
  void Post(std::function<void()> Work);

 private:
  asio::io_context FContext{1};
  TLoopClock* const FClock = nullptr;
  std::function<void(const std::exception& Error)> FOnError;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> FWork;
};
