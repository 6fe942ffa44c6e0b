#include "wait_for.h"

#include <thread>

#include "toolkit/application.h"

bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Deadline) {
  const auto End = std::chrono::steady_clock::now() + Deadline;
  for (;;) {
    Application->ProcessMessages();
    if (Condition()) return true;
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(1ms);  // lets the machine breathe between looks
  }
}

void PumpFor(std::chrono::milliseconds Duration) {
  const auto End = std::chrono::steady_clock::now() + Duration;
  WaitFor([&] { return std::chrono::steady_clock::now() >= End; }, Duration + WaitDeadline);
}

// Each round goes through the window thread's queue: a round that ran is
// proof that the message loop did.
bool PumpReferenceTicks(int Count) {
  for (int Round = 0; Round < Count; ++Round) {
    bool Ran = false;
    Application->Post([&Ran] { Ran = true; });
    if (!WaitFor([&Ran] { return Ran; })) return false;
    PumpFor(10ms);
  }
  return true;
}
