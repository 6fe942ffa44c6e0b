#include "loop/loop_timer.h"

#include <asio/steady_timer.hpp>

// The wait on Asio's timer (on Linux a timerfd armed with the absolute
// deadline). Its completions hold this state rather than the timer: one that
// comes after the timer has gone, or after it was started again, finds a
// newer generation and does nothing.
struct TLoopTimer::TAsioWait {
  explicit TAsioWait(asio::io_context& Context) : Timer(Context) {}
  asio::steady_timer Timer;
  uint64_t Generation = 0;
  TLoopTimer* Owner = nullptr;
};

TLoopTimer::TLoopTimer(TEventLoop& Loop) : FLoop(Loop) {
  if (FLoop.TestClock() == nullptr) {
    FWait = std::make_shared<TAsioWait>(FLoop.Context());
    FWait->Owner = this;
  }
}

TLoopTimer::~TLoopTimer() {
  Stop();
  if (FWait) FWait->Owner = nullptr;
}

void TLoopTimer::StartAt(TLoopTime Due, std::function<void()> Handler) {
  FHandler = std::move(Handler);
  FDue = Due;
  FPending = true;
  if (TLoopClock* Clock = FLoop.TestClock()) {
    Clock->Schedule(*this, Due);
    return;
  }
  const uint64_t Generation = ++FWait->Generation;
  FWait->Timer.expires_at(Due);
  FWait->Timer.async_wait([Wait = FWait, Generation](const std::error_code& Error) {
    // A wait that Stop or a later Start made stale may still complete with
    // success: only the latest one counts.
    if (Error || Wait->Owner == nullptr || Wait->Generation != Generation) return;
    Wait->Owner->Fire();
  });
}

void TLoopTimer::StartAfter(std::chrono::nanoseconds Span, std::function<void()> Handler) {
  StartAt(FLoop.Now() + std::chrono::duration_cast<TLoopTime::duration>(Span), std::move(Handler));
}

void TLoopTimer::Stop() {
  if (!FPending) return;
  FPending = false;
  if (TLoopClock* Clock = FLoop.TestClock()) {
    Clock->Cancel(*this);
    return;
  }
  ++FWait->Generation;
  FWait->Timer.cancel();
}

void TLoopTimer::Fire() {
  if (!FPending) return;
  FPending = false;
  // The handler may start this timer again or destroy it: it runs from a
  // moved-out copy, and nothing of the timer is touched after it.
  std::function<void()> Handler = std::move(FHandler);
  FHandler = nullptr;
  Handler();
}
