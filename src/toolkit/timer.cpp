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

TTimer::TTimer() : TTimer(CreateTimerSource, TTimerSource::TClock::now) {}

TTimer::TTimer(const TTimerSourceFactory& Factory, TTimerClock Now)
    : FNow(std::move(Now)), FSource(Factory([this] { Tick(); }, [this] { EndDoze(); })) {}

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
  FDue = FNow() + std::chrono::milliseconds(FInterval);
  FSource->Start(FDue);
}

void TTimer::Doze() {
  if (!Ticking() || FDozing) return;
  FSource->Stop();
  FDozing = true;
}

void TTimer::Wake() {
  FSource->Wake();
}

// The tick comes at once; the one after it an Interval later (Tick).
void TTimer::EndDoze() {
  if (!FDozing) return;
  FDozing = false;
  FDue = FNow();
  FSource->Start(FDue);
}

void TTimer::Tick() {
  // The next countdown starts before the handler runs, so that a nested
  // message loop inside the handler can get the next tick. It ends one
  // Interval after this tick was due, unless this tick came so late that
  // it stands for missed ones: then a full Interval from now.
  const std::chrono::milliseconds Period(FInterval);
  const auto Now = FNow();
  FDue += Period;
  if (FDue <= Now) FDue = Now + Period;
  FSource->Start(FDue);
  // The handler may replace itself or destroy the whole timer: it runs from a
  // copy, and nothing of the timer is touched after it.
  const TNotifyEvent Handler = FOnTimer;
  try {
    Handler(this);
  } catch (...) {
    HandleCurrentException();
  }
}
