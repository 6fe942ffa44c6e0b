// The timer component on Qt.
//
// Qt refuses to deliver a timer again while its own event is being handled,
// and a Qt timer of interval 0 fires on every pass of the loop. So each tick
// replaces the Qt timer by a fresh one before the handler runs: a nested
// message loop inside the handler can then get the next tick, and an interval
// of 0 never reaches Qt at all.
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <climits>

#include "toolkit/application.h"
#include "toolkit/timer.h"

struct TTimer::Impl : public QObject {
  explicit Impl(TTimer& Owner) : FOwner(Owner) {}
  ~Impl() override { Stop(); }

  void Restart() {
    Stop();
    if (FEnabled && FInterval != 0 && FOnTimer) {
      const uint32_t Milliseconds = std::min<uint32_t>(FInterval, INT_MAX);
      FTimerId = startTimer(static_cast<int>(Milliseconds), Qt::PreciseTimer);
    }
  }

  void Stop() {
    if (FTimerId != 0) {
      killTimer(FTimerId);
      FTimerId = 0;
    }
  }

  void timerEvent(QTimerEvent* Event) override {
    if (Event->timerId() != FTimerId) return;  // a timer stopped meanwhile
    Restart();
    // The handler may replace itself or the whole timer; it runs from a copy.
    const TNotifyEvent Handler = FOnTimer;
    TTimer& Owner = FOwner;
    try {
      Handler(&Owner);
    } catch (...) {
      HandleCurrentException();
    }
  }

  TTimer& FOwner;
  bool FEnabled = true;
  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  int FTimerId = 0;
};

TTimer::TTimer() : FImpl(std::make_unique<Impl>(*this)) {}

TTimer::~TTimer() = default;

bool TTimer::Enabled() const {
  return FImpl->FEnabled;
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FImpl->FEnabled) return;
  FImpl->FEnabled = Value;
  FImpl->Restart();
}

uint32_t TTimer::Interval() const {
  return FImpl->FInterval;
}

void TTimer::SetInterval(uint32_t Milliseconds) {
  if (Milliseconds == FImpl->FInterval) return;
  FImpl->FInterval = Milliseconds;
  FImpl->Restart();
}

const TNotifyEvent& TTimer::OnTimer() const {
  return FImpl->FOnTimer;
}

void TTimer::SetOnTimer(TNotifyEvent Handler) {
  FImpl->FOnTimer = std::move(Handler);
  FImpl->Restart();
}
