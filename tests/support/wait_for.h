// Waiting in tests: the window thread keeps handling its events (what the
// event loop's thread posts to it among them) until a condition holds or a
// generous deadline passes.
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

// Runs the message loop for Count rounds of at least 10 ms, each proved by a
// function posted to the window thread having run: for checking that
// something else did not happen meanwhile. False when the deadline passed
// first.
bool PumpReferenceTicks(int Count);
