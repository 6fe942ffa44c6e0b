// Tests on the event loop of a run without a window (Asio, no Qt): the loop
// runs in short slices until a condition holds or a generous deadline passes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "toolkit/event_loop_asio.h"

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

  TAsioEventLoop Loop;
};
