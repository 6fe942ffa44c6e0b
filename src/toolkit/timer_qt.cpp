// The timer's countdown on Qt under Linux: a timerfd armed with the absolute
// deadline on the monotonic clock (the steady clock's), watched by a socket
// notifier of the Qt event loop. Qt's own timers count whole milliseconds
// from when they are registered, so a deadline would come up to a
// millisecond late, and later still after a slow pass of the loop; the
// timerfd expires at the deadline itself, to the nanosecond the kernel keeps.
//
// Should the kernel refuse a timerfd (descriptors used up), the countdown
// falls back to a precise Qt timer, rounded up to whole milliseconds.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>

#include "toolkit/timer.h"
#include "toolkit/timer_window.h"

namespace {

// std::chrono::steady_clock is CLOCK_MONOTONIC with libstdc++ and libc++.
itimerspec AbsoluteDeadline(TTimerSource::TClock::time_point Due) {
  using namespace std::chrono;
  // A zero deadline would disarm the timer; a past one expires at once.
  const auto Since = std::max(Due.time_since_epoch(), duration_cast<steady_clock::duration>(1ns));
  const auto Seconds = duration_cast<seconds>(Since);
  itimerspec Setting{};
  Setting.it_value.tv_sec = static_cast<time_t>(Seconds.count());
  Setting.it_value.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(Since - Seconds).count());
  return Setting;
}

class TQtTimerSource final : public QObject, public TTimerSource {
 public:
  TQtTimerSource(std::function<void()> OnDue, std::function<void()> OnWake)
      : FOnDue(std::move(OnDue)),
        FOnWake(std::move(OnWake)),
        FFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (FFd < 0) return;
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { Expired(); });
  }
  ~TQtTimerSource() override {
    Stop();
    FNotifier.reset();
    if (FFd >= 0) close(FFd);
  }

  void Start(TClock::time_point Due) override {
    Stop();
    if (FFd < 0) {
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Due - TClock::now()).count();
      FTimerId =
          startTimer(static_cast<int>(std::clamp<int64_t>(Left, 0, INT_MAX)), Qt::PreciseTimer);
      return;
    }
    const itimerspec Setting = AbsoluteDeadline(Due);
    FArmed = timerfd_settime(FFd, TFD_TIMER_ABSTIME, &Setting, nullptr) == 0;
  }

  // Setting the timerfd again also forgets an expiry not yet read.
  void Stop() override {
    if (FTimerId != 0) {
      killTimer(FTimerId);
      FTimerId = 0;
    }
    if (FArmed) {
      const itimerspec Disarmed{};
      timerfd_settime(FFd, 0, &Disarmed, nullptr);
      FArmed = false;
    }
  }

  // Queued on this object: a call still queued when it is destroyed is dropped.
  void Wake() override {
    QMetaObject::invokeMethod(
        this, [this] { FOnWake(); }, Qt::QueuedConnection);
  }

 protected:
  void timerEvent(QTimerEvent* Event) override {
    if (Event->timerId() != FTimerId) return;  // a timer stopped meanwhile
    Stop();                                    // once only
    FOnDue();
  }

 private:
  // The loop may report an expiry that a Stop or a new Start has forgotten
  // meanwhile: the read then finds nothing.
  void Expired() {
    uint64_t Expiries = 0;
    if (read(FFd, &Expiries, sizeof Expiries) != sizeof Expiries || !FArmed) return;
    FArmed = false;
    FOnDue();
  }

  std::function<void()> FOnDue;
  std::function<void()> FOnWake;
  const int FFd;
  std::unique_ptr<QSocketNotifier> FNotifier;
  bool FArmed = false;
  int FTimerId = 0;  // the fall-back countdown
};

}  // namespace

std::unique_ptr<TTimerSource> CreateWindowTimerSource(std::function<void()> OnDue,
                                                      std::function<void()> OnWake) {
  return std::make_unique<TQtTimerSource>(std::move(OnDue), std::move(OnWake));
}
