/*
 * Keeps pending timers in two maps held in step: FQueue, ordered by deadline and then by start
 * order, for firing, and FKeys, for finding a timer's key to cancel it. Advance fires due timers
 * one by one at their own deadlines and polls the loop after each firing.
 */
#include "manual_clock.h"

void TManualClock::Schedule(TLoopTimer& Timer, TLoopTime Due) {
  Cancel(Timer);
  const auto Key = std::make_pair(Due, FOrder++);
  FQueue.emplace(Key, &Timer);
  FKeys.emplace(&Timer, Key);
}

void TManualClock::Cancel(TLoopTimer& Timer) {
  const auto Found = FKeys.find(&Timer);
  if (Found == FKeys.end()) return;
  FQueue.erase(Found->second);
  FKeys.erase(Found);
}

bool TManualClock::NextDue(TLoopTime& Due) const {
  if (FQueue.empty()) return false;
  Due = FQueue.begin()->first.first;
  return true;
}

void TManualClock::Advance(std::chrono::nanoseconds Span, TEventLoop* Loop) {
  const TLoopTime End = FNow + std::chrono::duration_cast<TLoopTime::duration>(Span);
  const auto RunReady = [Loop] {
    if (Loop == nullptr) return;
    Loop->Context().restart();
    Loop->Context().poll();
  };
  RunReady();
  while (!FQueue.empty() && FQueue.begin()->first.first <= End) {
    const auto First = FQueue.begin();
    TLoopTimer* Timer = First->second;
    // The max keeps a timer that fell due during a Jump from turning the clock back.
    FNow = std::max(FNow, First->first.first);
    FKeys.erase(Timer);
    FQueue.erase(First);
    Timer->Fire();
    RunReady();
  }
  FNow = End;
  RunReady();
}
