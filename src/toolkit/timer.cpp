// The timer's rules, the same on every platform; the countdown itself comes
// from the platform's TTimerSource.
#include "toolkit/timer.h"

#include <algorithm>

#include <stdexcept>

#include "toolkit/event_errors.h"

namespace {

TTimerSourceFactory& Factory() {
  static TTimerSourceFactory Installed;
  return Installed;
}

}  // namespace

void SetTimerSourceFactory(TTimerSourceFactory NewFactory) {
  Factory() = std::move(NewFactory);
}

std::unique_ptr<TTimerSource> CreateTimerSource(std::function<void()> OnDue,
                                                std::function<void()> OnWake) {
  if (!Factory()) throw std::logic_error("no event loop provides timers");
  return Factory()(std::move(OnDue), std::move(OnWake));
}

TTimer::TTimer() : FSource(CreateTimerSource([this] { Tick(); }, [this] { EndDoze(); })) {}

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

bool TTimer::Ticking() const {
  return FEnabled && FInterval != 0 && FOnTimer;
}

void TTimer::Restart() {
  FSource->Stop();
  FDozing = false;
  if (!Ticking()) return;
  FPeriodStart = std::chrono::steady_clock::now();
  FSource->Start(FInterval);
}

void TTimer::Doze() {
  if (!Ticking() || FDozing) return;
  FSource->Stop();
  FDozing = true;
}

void TTimer::Wake() {
  FSource->Wake();
}

// The periods go on from where the last one started; the next tick is due at
// the end of the period that is running now.
void TTimer::EndDoze() {
  if (!FDozing) return;
  FDozing = false;
  using std::chrono::milliseconds;
  const auto Now = std::chrono::steady_clock::now();
  const milliseconds Period(FInterval);
  const auto Periods = (Now - FPeriodStart) / Period;
  FPeriodStart += Periods * Period;
  const auto Left = std::chrono::ceil<milliseconds>(FPeriodStart + Period - Now);
  // The countdown after the first tick is a full Interval again (Tick).
  FSource->Start(static_cast<uint32_t>(std::clamp<milliseconds::rep>(Left.count(), 1, FInterval)));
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
