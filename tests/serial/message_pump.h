// Waiting in tests: the window thread keeps handling its events (timer ticks)
// until a condition holds or a generous deadline passes.
#pragma once

#include <chrono>
#include <thread>

#include "toolkit/application.h"

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds PumpDeadline = 20s;

template <class Condition>
bool PumpUntil(Condition Done, std::chrono::milliseconds Deadline = PumpDeadline) {
  const auto End = std::chrono::steady_clock::now() + Deadline;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    Application->ProcessMessages();
    if (Done()) break;
    std::this_thread::sleep_for(1ms);  // lets the machine breathe between looks
  }
  return true;
}

// Handles events for at least Duration: for checking that something does not
// happen. The time is a lower bound, never a wait for a result.
inline void PumpFor(std::chrono::milliseconds Duration) {
  const auto End = std::chrono::steady_clock::now() + Duration;
  PumpUntil([&] { return std::chrono::steady_clock::now() >= End; }, Duration + PumpDeadline);
}
