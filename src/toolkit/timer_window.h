// The window toolkit's countdown for timers (timer_qt.cpp, timer_win32.cpp):
// its ticks come through the window thread's message loop.
#pragma once

#include <functional>
#include <memory>

#include "toolkit/timer.h"

std::unique_ptr<TTimerSource> CreateWindowTimerSource(std::function<void()> OnDue,
                                                      std::function<void()> OnWake);
