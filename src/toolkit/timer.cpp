// The timer's rules, the same on every platform; the countdown itself comes
// from the platform's TTimerSource.
#include "toolkit/timer.h"

#include "toolkit/application.h"

TTimer::TTimer() : FSource(CreateTimerSource([this] { Tick(); })) {}

TTimer::~TTimer() = default;

bool TTimer::Enabled() const {
  return FEnabled;
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Restart();
}

uint32_t TTimer::Interval() const {
  return FInterval;
}

void TTimer::SetInterval(uint32_t Milliseconds) {
  if (Milliseconds == FInterval) return;
  FInterval = Milliseconds;
  Restart();
}

const TNotifyEvent& TTimer::OnTimer() const {
  return FOnTimer;
}

void TTimer::SetOnTimer(TNotifyEvent Handler) {
  FOnTimer = std::move(Handler);
  Restart();
}

void TTimer::Restart() {
  FSource->Stop();
  if (FEnabled && FInterval != 0 && FOnTimer) FSource->Start(FInterval);
}

void TTimer::Tick() {
  // The countdown starts afresh before the handler runs, so that a nested
  // message loop inside the handler can get the next tick, and ticks missed
  // while the thread was busy come as this one.
  Restart();
  // The handler may replace itself or destroy the whole timer: it runs from a
  // copy, and nothing of the timer is touched after it.
  const TNotifyEvent Handler = FOnTimer;
  try {
    Handler(this);
  } catch (...) {
    HandleCurrentException();
  }
}
