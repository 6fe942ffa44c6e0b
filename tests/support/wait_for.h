// Waiting in tests: the window thread keeps handling its events (timer ticks,
// the port's polls) until a condition holds or a generous deadline passes.
#pragma once

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds WaitDeadline = 20s;

// Runs the message loop until Condition holds; false when Deadline passed
// first.
bool WaitFor(const std::function<bool()>& Condition,
             std::chrono::milliseconds Deadline = WaitDeadline);

// Runs the message loop for at least Duration: for checking that something
// does not happen. The time is a lower bound, never a wait for a result.
void PumpFor(std::chrono::milliseconds Duration);

// Runs the message loop until a reference timer of 10 ms has ticked Count
// times: proof that the loop ran meanwhile, for checking that something else
// did not tick. False when the deadline passed first.
bool PumpReferenceTicks(int Count);
