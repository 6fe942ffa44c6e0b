// A clock that the test moves: timers on a loop made with it fire only when
// the test advances it past their deadlines, in the order of their deadlines,
// with Now() reading each deadline as its timer fires. Timed behaviour is then
// exact and needs no real-time wait.
#pragma once

#include <chrono>
#include <map>
#include <utility>

#include "loop/event_loop.h"
#include "loop/loop_timer.h"

class TManualClock final : public TLoopClock {
 public:
  // Starts at an arbitrary, fixed point of the steady clock.
  TManualClock() : FNow(std::chrono::hours(1000)) {}

  TLoopTime Now() const override { return FNow; }
  void Schedule(TLoopTimer& Timer, TLoopTime Due) override;
  void Cancel(TLoopTimer& Timer) override;

  // Moves the clock forward by Span, firing every timer that falls due on
  // the way (those that the handlers start included) at its own time; handlers
  // posted to Loop run after each firing. Ends at Now() + Span.
  void Advance(std::chrono::nanoseconds Span, TEventLoop* Loop = nullptr);
  // Moves the clock forward by Span without firing anything, as when the
  // loop's thread is held up elsewhere; the timers that fell due meanwhile
  // fire at the next Advance, late.
  void Jump(std::chrono::nanoseconds Span) {
    FNow += std::chrono::duration_cast<TLoopTime::duration>(Span);
  }
  // Runs Loop's ready handlers and the timers that are due now.
  void Settle(TEventLoop& Loop) { Advance(std::chrono::nanoseconds(0), &Loop); }
  // The deadline of the earliest timer, if any.
  bool NextDue(TLoopTime& Due) const;

 private:
  TLoopTime FNow;
  uint64_t FOrder = 0;  // timers due at the same time fire as they were started
  std::map<std::pair<TLoopTime, uint64_t>, TLoopTimer*> FQueue;
  std::map<TLoopTimer*, std::pair<TLoopTime, uint64_t>> FKeys;
};
