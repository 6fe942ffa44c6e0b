// The timer's countdown on Qt.
//
// Qt refuses to deliver a timer again while its own event is being handled,
// and a Qt timer of interval 0 fires on every pass of the loop. The timer
// restarts its countdown before each tick's handler, which here registers a
// fresh Qt timer, so a nested loop inside the handler gets the next tick; and
// the timer never starts a countdown of 0.
#include <QMetaObject>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <climits>

#include "toolkit/timer.h"

namespace {

class TQtTimerSource final : public QObject, public TTimerSource {
 public:
  TQtTimerSource(std::function<void()> OnDue, std::function<void()> OnWake)
      : FOnDue(std::move(OnDue)), FOnWake(std::move(OnWake)) {}
  ~TQtTimerSource() override { Stop(); }

  void Start(TClock::time_point Due) override {
    Stop();
    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Due - TClock::now()).count();
    FTimerId =
        startTimer(static_cast<int>(std::clamp<int64_t>(Left, 0, INT_MAX)), Qt::PreciseTimer);
  }

  void Stop() override {
    if (FTimerId != 0) {
      killTimer(FTimerId);
      FTimerId = 0;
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
  std::function<void()> FOnDue;
  std::function<void()> FOnWake;
  int FTimerId = 0;
};

}  // namespace

std::unique_ptr<TTimerSource> CreateTimerSource(std::function<void()> OnDue,
                                                std::function<void()> OnWake) {
  return std::make_unique<TQtTimerSource>(std::move(OnDue), std::move(OnWake));
}
