#include "wait_for.h"

#include <thread>

#include "toolkit/application.h"
#include "toolkit/timer.h"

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

bool PumpReferenceTicks(int Count) {
  TTimer Reference;
  Reference.SetInterval(10);
  int Ticks = 0;
  Reference.SetOnTimer([&](TObject*) { ++Ticks; });
  return WaitFor([&] { return Ticks >= Count; });
}
