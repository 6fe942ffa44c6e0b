// The timer component on the event loop of a run without a window (Asio):
// its ticks, its doze ended from another thread, a wake that comes after the
// timer has gone, and an error that escapes a tick.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "asio_loop_test.h"
#include "toolkit/event_errors.h"
#include "toolkit/event_loop_asio.h"
#include "toolkit/timer.h"

using namespace std::chrono_literals;

namespace {

using AsioTimerTest = AsioLoopTest;

TEST_F(AsioTimerTest, TicksEveryIntervalUntilDisabled) {
  TTimer Timer;
  int Ticks = 0;
  Timer.SetInterval(10);
  Timer.SetOnTimer([&Ticks](TObject*) { ++Ticks; });
  ASSERT_TRUE(RunUntil([&] { return Ticks >= 3; }));
  Timer.SetEnabled(false);
  const int AtStop = Ticks;
  // A reference timer proves the loop ran meanwhile.
  TTimer Reference;
  int ReferenceTicks = 0;
  Reference.SetInterval(10);
  Reference.SetOnTimer([&ReferenceTicks](TObject*) { ++ReferenceTicks; });
  ASSERT_TRUE(RunUntil([&] { return ReferenceTicks >= 5; }));
  EXPECT_EQ(Ticks, AtStop);
}

TEST_F(AsioTimerTest, AWakeFromAnotherThreadEndsADoze) {
  TTimer Timer;
  int Ticks = 0;
  Timer.SetInterval(10);
  Timer.SetOnTimer([&](TObject*) {
    if (++Ticks == 1) Timer.Doze();
  });
  ASSERT_TRUE(RunUntil([&] { return Timer.Dozing(); }));
  TTimer Reference;
  int ReferenceTicks = 0;
  Reference.SetInterval(10);
  Reference.SetOnTimer([&ReferenceTicks](TObject*) { ++ReferenceTicks; });
  ASSERT_TRUE(RunUntil([&] { return ReferenceTicks >= 5; }));
  EXPECT_EQ(Ticks, 1);  // nothing while it dozes

  std::thread Waker([&Timer] { Timer.Wake(); });
  Waker.join();
  ASSERT_TRUE(RunUntil([&] { return Ticks >= 2; }));
  EXPECT_FALSE(Timer.Dozing());
}

TEST_F(AsioTimerTest, AWakeThatComesAfterTheTimerHasGoneDoesNothing) {
  auto Timer = std::make_unique<TTimer>();
  Timer->SetInterval(10);
  Timer->SetOnTimer([](TObject*) {});
  Timer->Doze();
  Timer->Wake();  // queued on the loop
  Timer.reset();
  TTimer Reference;
  int ReferenceTicks = 0;
  Reference.SetInterval(10);
  Reference.SetOnTimer([&ReferenceTicks](TObject*) { ++ReferenceTicks; });
  EXPECT_TRUE(RunUntil([&] { return ReferenceTicks >= 2; }));
}

TEST_F(AsioTimerTest, AnErrorThatEscapesATickGoesToTheEventErrorHandler) {
  std::string Seen;
  SetEventErrorHandler([&Seen](const std::exception& Error) { Seen = Error.what(); });
  TTimer Timer;
  int Ticks = 0;
  Timer.SetInterval(10);
  Timer.SetOnTimer([&Ticks](TObject*) {
    ++Ticks;
    throw std::runtime_error("bad tick");
  });
  EXPECT_TRUE(RunUntil([&] { return Ticks >= 2; }));  // and it goes on ticking
  SetEventErrorHandler(nullptr);
  EXPECT_EQ(Seen, "bad tick");
}

}  // namespace
