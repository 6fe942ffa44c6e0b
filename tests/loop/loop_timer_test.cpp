// The loop's timers: on the steady clock through Asio, and on a clock the
// test drives, which the other modules' timed tests stand on.
#include "loop/loop_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asio_loop_test.h"

using namespace std::chrono_literals;

namespace {

using LoopTimerTest = AsioLoopTest;
using ManualLoopTimerTest = ManualClockTest;

TEST_F(LoopTimerTest, AHandlerRunsOnceItsDeadlineHasComeAndNotBefore) {
  TLoopTimer Timer(Loop);
  TLoopTime FiredAt{};
  const TLoopTime Due = Loop.Now() + 30ms;
  Timer.StartAt(Due, [&] { FiredAt = Loop.Now(); });
  EXPECT_TRUE(Timer.Pending());
  ASSERT_TRUE(RunUntil([&] { return FiredAt != TLoopTime{}; }));
  EXPECT_GE(FiredAt, Due);
  EXPECT_FALSE(Timer.Pending());
}

TEST_F(LoopTimerTest, AStoppedOrRestartedTimerNeverRunsTheStaleHandler) {
  TLoopTimer Stopped(Loop);
  TLoopTimer Restarted(Loop);
  std::vector<std::string> Ran;
  Stopped.StartAfter(0ms, [&] { Ran.push_back("stopped"); });
  Stopped.Stop();
  Restarted.StartAfter(0ms, [&] { Ran.push_back("first"); });
  Restarted.StartAfter(5ms, [&] { Ran.push_back("second"); });
  {
    // A timer that goes before its deadline leaves nothing behind.
    TLoopTimer Gone(Loop);
    Gone.StartAfter(0ms, [&] { Ran.push_back("gone"); });
  }
  ASSERT_TRUE(RunUntil([&] { return !Ran.empty(); }));
  Loop.Context().run_for(20ms);
  EXPECT_EQ(Ran, std::vector<std::string>{"second"});
}

TEST_F(LoopTimerTest, AHandlerMayStartItsTimerAgainOrDestroyIt) {
  auto Timer = std::make_unique<TLoopTimer>(Loop);
  int Runs = 0;
  std::function<void()> Again = [&] {
    if (++Runs < 3) {
      Timer->StartAfter(1ms, Again);
    } else {
      Timer.reset();
    }
  };
  Timer->StartAfter(1ms, Again);
  ASSERT_TRUE(RunUntil([&] { return Timer == nullptr; }));
  EXPECT_EQ(Runs, 3);
}

TEST_F(LoopTimerTest, AnExceptionFromAHandlerGoesToTheErrorHandlerAndTheLoopGoesOn) {
  std::vector<std::string> Errors;
  Loop.SetErrorHandler([&](const std::exception& Error) { Errors.push_back(Error.what()); });
  TLoopTimer Failing(Loop);
  TLoopTimer After(Loop);
  bool Ran = false;
  Failing.StartAfter(0ms, [] { throw std::runtime_error("broken"); });
  After.StartAfter(5ms, [&] {
    Ran = true;
    Loop.Stop();
  });
  Loop.Run();
  EXPECT_TRUE(Ran);
  EXPECT_EQ(Errors, std::vector<std::string>{"broken"});
}

// On the test's clock timers fire in the order of their deadlines, each at
// its own time, those that handlers start on the way included; a jump of the
// clock (the loop held up elsewhere) makes the overdue ones fire late, at
// once.
TEST_F(ManualLoopTimerTest, TimersFireInDeadlineOrderAtTheirOwnTimes) {
  const TLoopTime Start = Clock.Now();
  const auto At = [&] { return (Clock.Now() - Start) / 1ms; };
  TLoopTimer A(Loop);
  TLoopTimer B(Loop);
  std::vector<std::pair<char, int64_t>> Fired;
  A.StartAfter(30ms, [&] {
    Fired.emplace_back('A', At());
    A.StartAfter(15ms, [&] { Fired.emplace_back('a', At()); });
  });
  B.StartAfter(10ms, [&] { Fired.emplace_back('B', At()); });
  Loop.Post([&] { Fired.emplace_back('p', At()); });
  Advance(40ms);
  EXPECT_EQ(At(), 40);
  Clock.Jump(20ms);
  B.StartAfter(0ms, [&] { Fired.emplace_back('b', At()); });
  Advance(0ms);
  EXPECT_EQ(Fired, (std::vector<std::pair<char, int64_t>>{
                       {'p', 0}, {'B', 10}, {'A', 30}, {'a', 60}, {'b', 60}}));
}

}  // namespace
