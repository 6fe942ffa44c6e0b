// Tests on a process's event loop (Asio, no Qt). AsioLoopTest runs the loop
// on the steady clock in short slices until a condition holds or a generous
// deadline passes, for the few tests that need real time (pseudo-terminals,
// sockets); ManualClockTest runs it on a clock the test advances, for
// everything timed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "loop/event_loop.h"
#include "manual_clock.h"

class AsioLoopTest : public ::testing::Test {
 protected:
  // Runs the loop until Done holds; false after a generous deadline.
  bool RunUntil(const std::function<bool()>& Done) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > End) return false;
      Loop.Context().restart();
      Loop.Context().run_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  TEventLoop Loop;
};

class ManualClockTest : public ::testing::Test {
 protected:
  // Moves the clock on, running every timer and handler that falls due.
  void Advance(std::chrono::nanoseconds Span) { Clock.Advance(Span, &Loop); }
  // Runs what is ready now, without moving the clock.
  void Settle() { Clock.Settle(Loop); }

  TManualClock Clock;
  TEventLoop Loop{Clock};
};
