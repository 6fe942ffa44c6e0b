// The queue behind TApplication::Post, shared by the application object and
// the posters it hands out. Functions wait here, in order; the backend's
// window system carries one wake at a time to the window thread, each of
// which runs the waiting functions for a short slice of time. The window
// system's own queue thus never holds more than one message of ours however
// many functions wait, and a modal loop (an error box's) runs posted
// functions as the main loop does.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "toolkit/application.h"

struct TApplication::TPostQueue {
  // By the backend: has RunNext called once on the window thread; false when
  // the window system refused.
  std::function<bool()> Wake;

  // From any thread.
  void Post(std::function<void()> Work);
  // On the window thread, for each wake.
  void RunNext();
  // No function runs after this; those still waiting are destroyed.
  void Close();

  std::mutex Lock;
  bool Open = false;
  bool WakeSent = false;
  std::deque<std::function<void()>> Waiting;
};
