/*
 * Checks Condition before each handler Io runs, waiting at most 10 ms for one, until Deadline
 * passes.
 */
#include "io_wait.h"

bool RunUntil(asio::io_context& Io, const std::function<bool()>& Condition,
              std::chrono::milliseconds Deadline) {
  const auto End = std::chrono::steady_clock::now() + Deadline;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > End) return false;
    Io.run_one_for(10ms);
  }
  return true;
}
