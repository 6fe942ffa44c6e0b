// Waiting in the network tests: the io_context runs its handlers until a
// condition holds or a generous deadline passes.
#pragma once

#include <chrono>
#include <functional>

#include <asio/io_context.hpp>

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds IoDeadline = 20s;

// Runs Io's handlers until Condition holds; false when Deadline passed first.
// Io must have work (a guard, say), or it has nothing to wait on.
bool RunUntil(asio::io_context& Io, const std::function<bool()>& Condition,
              std::chrono::milliseconds Deadline = IoDeadline);
