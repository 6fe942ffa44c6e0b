// TLoopTimer: a one-shot countdown on an event loop, to a deadline on the
// loop's clock. Its handler runs through the loop, never inside Start or
// Stop; a timer started again or stopped before its handler ran never runs
// the stale one. Used only from the loop's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "loop/event_loop.h"

class TLoopTimer {
 public:
  explicit TLoopTimer(TEventLoop& Loop);
  ~TLoopTimer();
  TLoopTimer(const TLoopTimer&) = delete;
  TLoopTimer& operator=(const TLoopTimer&) = delete;

  // Handler runs once Due has come (as soon as the loop gets to it when Due
  // has passed already). Replaces a countdown under way.
  void StartAt(TLoopTime Due, std::function<void()> Handler);
  void StartAfter(std::chrono::nanoseconds Span, std::function<void()> Handler);
  // No handler runs after this until the next Start.
  void Stop();
  bool Pending() const { return FPending; }
  // The deadline of the countdown under way, or of the last one.
  TLoopTime Due() const { return FDue; }

  TEventLoop& Loop() const { return FLoop; }

  // For a test's clock (TLoopClock): the deadline has come.
  void Fire();

 private:
  struct TAsioWait;

  TEventLoop& FLoop;
  std::function<void()> FHandler;
  TLoopTime FDue{};
  bool FPending = false;
  std::shared_ptr<TAsioWait> FWait;  // on the steady clock only
};
