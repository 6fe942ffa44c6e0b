#include "toolkit/timer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/application.h"
#include "wait_for.h"

namespace {

using TClock = std::chrono::steady_clock;
// The platform's clock and ours may round a millisecond apart.
constexpr auto Slack = 2ms;

// A timer that counts its ticks and notes when each began.
struct TTickLog {
  explicit TTickLog(TTimer& Timer) {
    Timer.SetOnTimer([this](TObject*) { Ticks.push_back(TClock::now()); });
  }
  std::vector<TClock::time_point> Ticks;
};

TEST(Timer, StartsEnabledWithOneSecondAndNoHandler) {
  TTimer Timer;
  EXPECT_TRUE(Timer.Enabled());
  EXPECT_EQ(Timer.Interval(), 1000u);
  EXPECT_FALSE(Timer.OnTimer());
}

TEST(Timer, TicksOnlyWithEnabledIntervalAndHandler) {
  TTimer ZeroInterval;
  ZeroInterval.SetInterval(0);
  TTickLog ZeroLog(ZeroInterval);
  TTimer Disabled;
  Disabled.SetInterval(10);
  Disabled.SetEnabled(false);
  TTickLog DisabledLog(Disabled);

  ASSERT_TRUE(PumpReferenceTicks(20));
  EXPECT_TRUE(ZeroLog.Ticks.empty());
  EXPECT_TRUE(DisabledLog.Ticks.empty());

  ZeroInterval.SetInterval(10);
  Disabled.SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return ZeroLog.Ticks.size() >= 3 && DisabledLog.Ticks.size() >= 3; }));

  // Disabled from inside its own handler: no further tick.
  TTimer Stopping;
  Stopping.SetInterval(10);
  int StoppingTicks = 0;
  Stopping.SetOnTimer([&](TObject* Sender) {
    ++StoppingTicks;
    static_cast<TTimer*>(Sender)->SetEnabled(false);
  });
  ASSERT_TRUE(WaitFor([&] { return StoppingTicks == 1; }));
  ASSERT_TRUE(PumpReferenceTicks(20));
  EXPECT_EQ(StoppingTicks, 1);
}

constexpr std::chrono::milliseconds Period = 300ms;

struct TRestartCase {
  const char* Name;
  // Makes the change and says when it was made.
  TClock::time_point (*Change)(TTimer& Timer, TTickLog& Log);
  std::chrono::milliseconds NextTickAfter;  // the fresh period
};

class TimerRestart : public testing::TestWithParam<TRestartCase> {};

// Each change starts the period afresh: the next tick comes a full period
// after the change, not at the old due time.
TEST_P(TimerRestart, ChangeStartsThePeriodAfresh) {
  TTimer Timer;
  Timer.SetInterval(Period.count());
  TTickLog Log(Timer);
  ASSERT_TRUE(WaitFor([&] { return Log.Ticks.size() == 1; }));
  const auto FirstTick = Log.Ticks.front();
  ASSERT_TRUE(WaitFor([&] { return TClock::now() >= FirstTick + Period / 3; }));
  ASSERT_EQ(Log.Ticks.size(), 1u);

  const auto ChangedAt = GetParam().Change(Timer, Log);
  const size_t TicksBefore = Log.Ticks.size();
  ASSERT_TRUE(WaitFor([&] { return Log.Ticks.size() > TicksBefore; }));
  EXPECT_GE(Log.Ticks.back() - ChangedAt, GetParam().NextTickAfter - Slack);
}

INSTANTIATE_TEST_SUITE_P(
    Timer, TimerRestart,
    testing::Values(TRestartCase{"NewInterval",
                                 [](TTimer& T, TTickLog&) {
                                   const auto At = TClock::now();
                                   T.SetInterval(150);
                                   return At;
                                 },
                                 150ms},
                    TRestartCase{"DisabledAndEnabled",
                                 [](TTimer& T, TTickLog&) {
                                   T.SetEnabled(false);
                                   const auto At = TClock::now();
                                   T.SetEnabled(true);
                                   return At;
                                 },
                                 Period},
                    TRestartCase{"NewHandler",
                                 [](TTimer& T, TTickLog& Log) {
                                   const auto At = TClock::now();
                                   T.SetOnTimer(
                                       [&Log](TObject*) { Log.Ticks.push_back(TClock::now()); });
                                   return At;
                                 },
                                 Period},
                    // A timer without a handler keeps no period running in the background.
                    TRestartCase{"FirstHandler",
                                 [](TTimer& T, TTickLog& Log) {
                                   T.SetOnTimer(nullptr);
                                   EXPECT_TRUE(PumpReferenceTicks(5));
                                   const auto At = TClock::now();
                                   T.SetOnTimer(
                                       [&Log](TObject*) { Log.Ticks.push_back(TClock::now()); });
                                   return At;
                                 },
                                 Period}),
    [](const testing::TestParamInfo<TRestartCase>& Info) { return std::string(Info.param.Name); });

TEST(Timer, TicksMissedWhileBusyComeOnce) {
  TTimer Timer;
  Timer.SetInterval(20);
  TTickLog Log(Timer);
  ASSERT_TRUE(WaitFor([&] { return Log.Ticks.size() == 1; }));
  std::this_thread::sleep_for(300ms);  // the thread is busy for 15 periods
  ASSERT_TRUE(WaitFor([&] { return Log.Ticks.size() >= 5; }));
  // The missed ones came as one tick, which began a fresh beat: none of the
  // later ticks comes before its place on it (a tick that came a little late
  // may have the next one sooner, but never a burst to catch up).
  for (size_t Index = 2; Index < Log.Ticks.size(); ++Index) {
    EXPECT_GE(Log.Ticks[Index] - Log.Ticks[1], (Index - 1) * 20ms - Slack) << "tick " << Index;
  }
}

TEST(Timer, HandlerThatRunsTheLoopGetsTheNextTick) {
  TTimer Timer;
  Timer.SetInterval(10);
  int Depth = 0;
  int Ticks = 0;
  int DeepestTick = 0;
  Timer.SetOnTimer([&](TObject*) {
    ++Ticks;
    ++Depth;
    DeepestTick = std::max(DeepestTick, Depth);
    if (Ticks == 1) WaitFor([&] { return Ticks >= 3; });
    --Depth;
  });
  ASSERT_TRUE(WaitFor([&] { return Ticks >= 3 && Depth == 0; }));
  EXPECT_EQ(DeepestTick, 2);
}

TEST(Timer, ErrorOfAHandlerGoesToTheApplicationAndTicksGoOn) {
  std::vector<std::string> Errors;
  Application->OnException = [&](const std::exception& Error) { Errors.push_back(Error.what()); };
  TTimer Timer;
  Timer.SetInterval(10);
  int Ticks = 0;
  Timer.SetOnTimer([&](TObject*) {
    if (++Ticks == 1) throw std::runtime_error("tick failed");
    if (Ticks == 2) throw 42;
  });
  EXPECT_TRUE(WaitFor([&] { return Ticks >= 3; }));
  Application->OnException = nullptr;
  EXPECT_EQ(Errors, (std::vector<std::string>{"tick failed", "Unknown error"}));
}

// A dozing timer stays enabled and ticks no more; a wake from another thread
// lets it tick again on its beat, and so does any change of its settings.
TEST(Timer, DozesUntilWokenFromAnyThread) {
  TTimer Timer;
  Timer.SetInterval(10);
  TTickLog Log(Timer);
  ASSERT_TRUE(WaitFor([&] { return !Log.Ticks.empty(); }));
  Timer.Doze();
  EXPECT_TRUE(Timer.Dozing());
  EXPECT_TRUE(Timer.Enabled());
  const size_t Before = Log.Ticks.size();
  ASSERT_TRUE(PumpReferenceTicks(10));
  EXPECT_EQ(Log.Ticks.size(), Before);

  std::thread([&Timer] { Timer.Wake(); }).join();
  ASSERT_TRUE(WaitFor([&] { return Log.Ticks.size() > Before + 1; }));
  EXPECT_FALSE(Timer.Dozing());

  Timer.Doze();
  Timer.SetInterval(20);
  EXPECT_FALSE(Timer.Dozing());
  const size_t Rearmed = Log.Ticks.size();
  ASSERT_TRUE(WaitFor([&] { return Log.Ticks.size() > Rearmed; }));

  // A wake that comes when nothing dozes changes nothing; one that comes
  // after the timer has gone is dropped.
  Timer.Wake();
  {
    TTimer Gone;
    Gone.SetInterval(10);
    Gone.SetOnTimer([](TObject*) {});
    Gone.Doze();
    Gone.Wake();
  }
  ASSERT_TRUE(PumpReferenceTicks(3));
  EXPECT_FALSE(Timer.Dozing());
}

// A countdown and a clock that the test drives: it sees each deadline the
// timer asks for, and says when a tick or a wake comes and what time it is.
struct TDrivenTimer {
  struct TSource final : TTimerSource {
    TSource(TDrivenTimer& Owner, std::function<void()> OnDue, std::function<void()> OnWake)
        : FOwner(Owner) {
      FOwner.Due = std::move(OnDue);
      FOwner.Woken = std::move(OnWake);
    }
    void Start(TClock::time_point Due) override {
      FOwner.Deadlines.push_back(Due);
      FOwner.Running = true;
    }
    void Stop() override { FOwner.Running = false; }
    void Wake() override { ++FOwner.Wakes; }
    TDrivenTimer& FOwner;
  };

  TDrivenTimer()
      : Timer(
            [this](auto OnDue, auto OnWake) {
              return std::make_unique<TSource>(*this, std::move(OnDue), std::move(OnWake));
            },
            [this] { return Now; }) {}

  // The countdown ends At (late or not): the tick comes then.
  void TickAt(TClock::time_point At) {
    ASSERT_TRUE(Running);
    Running = false;
    Now = At;
    Due();
  }

  TClock::time_point Now = TClock::time_point(std::chrono::hours(100));
  std::vector<TClock::time_point> Deadlines;
  bool Running = false;
  int Wakes = 0;
  std::function<void()> Due, Woken;
  TTimer Timer;  // last: it makes its source, which fills the fields above
};

// Each tick is due an Interval after the one before was due, to the
// nanosecond: one that comes late does not push back the next, one that
// comes a whole Interval late or more (ticks missed) starts the beat afresh.
TEST(TimerDeadline, KeepsTheBeatAndIsNeverPushedBackByALateTick) {
  using std::chrono::microseconds;
  TDrivenTimer Driven;
  const auto T0 = Driven.Now;
  Driven.Timer.SetInterval(25);
  int Ticks = 0;
  Driven.Timer.SetOnTimer([&](TObject*) { ++Ticks; });
  ASSERT_EQ(Driven.Deadlines.back(), T0 + 25ms);

  Driven.TickAt(T0 + 25ms + microseconds(700));
  EXPECT_EQ(Driven.Deadlines.back(), T0 + 50ms);
  Driven.TickAt(T0 + 50ms + microseconds(24900));
  EXPECT_EQ(Driven.Deadlines.back(), T0 + 75ms);
  Driven.TickAt(T0 + 75ms + 25ms);  // the tick of 100 ms is missed
  EXPECT_EQ(Driven.Deadlines.back(), T0 + 125ms);
  Driven.TickAt(T0 + 300ms + microseconds(3));
  EXPECT_EQ(Driven.Deadlines.back(), T0 + 325ms + microseconds(3));
  EXPECT_EQ(Ticks, 4);

  // A doze holds the countdown; the wake asks for a tick at once and the
  // beat goes on from it.
  Driven.Timer.Doze();
  EXPECT_FALSE(Driven.Running);
  Driven.Timer.Wake();
  EXPECT_EQ(Driven.Wakes, 1);
  Driven.Now = T0 + 400ms + microseconds(17);
  Driven.Woken();
  EXPECT_EQ(Driven.Deadlines.back(), Driven.Now);
  Driven.TickAt(Driven.Now + microseconds(40));
  EXPECT_EQ(Driven.Deadlines.back(), T0 + 425ms + microseconds(17));
  EXPECT_EQ(Ticks, 5);
}

// A handler that stops its timer and arms it again (as the pair's does after
// its write) starts the next period exactly when it re-arms, however long
// the handler took and however late its tick came.
TEST(TimerDeadline, PeriodStartsWhenTheHandlerRearms) {
  using std::chrono::microseconds;
  TDrivenTimer Driven;
  std::vector<TClock::time_point> RearmedAt;
  Driven.Timer.SetInterval(1);
  Driven.Timer.SetOnTimer([&](TObject* Sender) {
    auto* Timer = static_cast<TTimer*>(Sender);
    Timer->SetInterval(0);
    Driven.Now += microseconds(80400);  // the write
    RearmedAt.push_back(Driven.Now);
    Timer->SetInterval(1000);
  });
  ASSERT_EQ(Driven.Deadlines.back(), Driven.Now + 1ms);
  Driven.TickAt(Driven.Deadlines.back() + microseconds(350));
  EXPECT_EQ(Driven.Deadlines.back(), RearmedAt.back() + 1000ms);
  Driven.TickAt(Driven.Deadlines.back() + microseconds(2));
  EXPECT_EQ(Driven.Deadlines.back(), RearmedAt.back() + 1000ms);
  EXPECT_EQ(RearmedAt.size(), 2u);
}

}  // namespace
