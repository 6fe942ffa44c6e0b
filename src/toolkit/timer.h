// The timer component.
//
// It ticks only while Enabled is true, Interval is not 0 and an OnTimer handler
// is set. Every change of one of the three starts the period afresh (setting
// Enabled or Interval to the value it already has is no change; assigning
// OnTimer always is): the next tick is due exactly Interval after the change,
// on the steady clock, with nothing rounded. Ticks are delivered one at a time
// by the message loop of the window thread. Each tick is due one Interval
// after the one before was due, so a tick that comes a little late does not
// push back the ones after it; ticks that fall due while the thread is busy
// (a whole Interval or more late) come once when it is free again, and the
// next one a full Interval after that one began. A handler that runs the
// message loop itself (a nested loop) may receive a further tick of the same
// timer from inside that loop, as with any other event.
//
// A new timer is enabled, with an Interval of 1000 ms and no handler, so it
// does not tick until a handler is set.
//
// Doze holds the ticks of a running timer back while Enabled stays true, for
// an owner that knows it has nothing to do until something happens on
// another thread; an idle program then does not wake every Interval. Wake,
// which may be called from any thread, ends the doze with a tick at once (as
// soon as the message loop gets to it), and the ticks go on an Interval
// apart from that one. Any change of Enabled, Interval or OnTimer ends a
// doze as well.
//
// An exception that escapes OnTimer goes to HandleCurrentException.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "toolkit/object.h"

// What an event loop gives the timer: one countdown to a deadline on the
// steady clock, which, once started, calls its owner's OnDue once through the
// loop when the deadline has passed (at once when it already has). The loop
// that runs the program installs its factory (the window toolkit's, or the
// loop of a run without a window) before the first timer is made.
class TTimerSource {
 public:
  using TClock = std::chrono::steady_clock;
  virtual ~TTimerSource() = default;
  // Replaces any countdown under way; OnDue comes once, no earlier than Due,
  // and as soon after it as the platform allows.
  virtual void Start(TClock::time_point Due) = 0;
  // No OnDue comes after this, not even one already on its way.
  virtual void Stop() = 0;
  // From any thread: has the owner's OnWake called through the message loop,
  // unless the source is gone by then.
  virtual void Wake() = 0;
};
using TTimerSourceFactory = std::function<std::unique_ptr<TTimerSource>(
    std::function<void()> OnDue, std::function<void()> OnWake)>;
void SetTimerSourceFactory(TTimerSourceFactory Factory);
// A countdown from the installed factory; std::logic_error when none is.
std::unique_ptr<TTimerSource> CreateTimerSource(std::function<void()> OnDue,
                                                std::function<void()> OnWake);

using TTimerClock = std::function<TTimerSource::TClock::time_point()>;

class TTimer : public TObject {
 public:
  TTimer();  // the platform's countdown on the steady clock
  // For tests: a countdown and a clock of the test's own.
  TTimer(const TTimerSourceFactory& Factory, TTimerClock Now);
  ~TTimer() override;

  bool Enabled() const;
  void SetEnabled(bool Value);

  uint32_t Interval() const;  // milliseconds
  void SetInterval(uint32_t Milliseconds);

  const TNotifyEvent& OnTimer() const;
  void SetOnTimer(TNotifyEvent Handler);

  void Doze();
  void Wake();  // any thread
  bool Dozing() const { return FDozing; }

 private:
  bool Ticking() const;
  void Restart();
  void Tick();
  void EndDoze();

  bool FEnabled = true;
  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  bool FDozing = false;
  TTimerSource::TClock::time_point FDue;  // of the next tick, or of the last one
  TTimerClock FNow;
  std::unique_ptr<TTimerSource> FSource;
};
