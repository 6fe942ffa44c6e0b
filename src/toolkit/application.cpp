// What the application object does the same on every platform.
#include "toolkit/application.h"

#include <chrono>

#include "toolkit/bytes_error.h"
#include "toolkit/event_errors.h"
#include "toolkit/post_queue.h"

void TApplication::HandleException(const std::exception& Error) {
  if (OnException) {
    OnException(Error);
    return;
  }
  // Messages may quote a text of bytes (the port number box) whole.
  ShowErrorBox(ErrorMessage(Error) + ".");
}

void TApplication::Post(std::function<void()> Work) {
  FPosts->Post(std::move(Work));
}

// The poster holds the queue, not the application: the queue outlives the
// application object for as long as any poster does.
TWindowPoster TApplication::Poster() const {
  return [Posts = FPosts](std::function<void()> Work) { Posts->Post(std::move(Work)); };
}

void TApplication::TPostQueue::Post(std::function<void()> Work) {
  const std::lock_guard<std::mutex> Guard(Lock);
  if (!Open) return;
  Waiting.push_back(std::move(Work));
  if (!WakeSent) WakeSent = Wake();
}

// Runs functions for up to a slice of time a wake, so that a burst of them
// (a log growing fast) costs the window system a message a slice rather than
// one each, while input and drawing still come between slices.
void TApplication::TPostQueue::RunNext() {
  constexpr auto Slice = std::chrono::milliseconds(10);
  const auto SliceEnd = std::chrono::steady_clock::now() + Slice;
  {
    const std::lock_guard<std::mutex> Guard(Lock);
    WakeSent = false;  // this wake's
  }
  do {
    std::function<void()> Work;
    {
      const std::lock_guard<std::mutex> Guard(Lock);
      if (Waiting.empty()) return;
      Work = std::move(Waiting.front());
      Waiting.pop_front();
      // A wake waits for the rest before Work runs: should Work open a modal
      // box, the box's loop runs them, and so does the next slice.
      if (!Waiting.empty() && !WakeSent) WakeSent = Wake();
    }
    try {
      Work();
    } catch (...) {
      HandleCurrentException();
    }
  } while (std::chrono::steady_clock::now() < SliceEnd);
}

void TApplication::TPostQueue::Close() {
  std::deque<std::function<void()>> Dropped;
  const std::lock_guard<std::mutex> Guard(Lock);
  Open = false;
  Dropped.swap(Waiting);
}

void TApplication::InstallEventHooks() {
  SetEventErrorHandler([](const std::exception& Error) {
    if (Application != nullptr) Application->HandleException(Error);
  });
}

void TApplication::RemoveEventHooks() {
  SetEventErrorHandler(nullptr);
}
