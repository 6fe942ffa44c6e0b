/*
 * Wraps an io_context kept alive by a work guard, so that Run does not return merely because no
 * handler is queued. Run re-enters run after each escaped exception, handing the exception to the
 * error handler.
 */
#include "loop/event_loop.h"

#include <asio/post.hpp>

#include "toolkit/event_errors.h"

TEventLoop::TEventLoop()
    : FWork(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
          FContext.get_executor())) {}

TEventLoop::TEventLoop(TLoopClock& Clock) : TEventLoop() {
  // A delegating constructor cannot also initialise members, so the const pointer is set here.
  const_cast<TLoopClock*&>(FClock) = &Clock;
}

// Handlers still queued (waits cancelled by objects that have gone) end
// here, while every part of the loop is still in place.
TEventLoop::~TEventLoop() {
  // Without the guard, poll returns once the queued handlers are done; restart clears any stopped
  // state left by Stop.
  FWork.reset();
  FContext.restart();
  FContext.poll();
}

TLoopTime TEventLoop::Now() const {
  return FClock != nullptr ? FClock->Now() : std::chrono::steady_clock::now();
}

void TEventLoop::Run() {
  // Clears a stop from an earlier Run, so the loop can be run again.
  FContext.restart();
  for (;;) {
    try {
      FContext.run();
      return;
    } catch (const std::exception& Error) {
      if (FOnError) {
        FOnError(Error);
      } else {
        HandleCurrentException();
      }
    } catch (...) {
      HandleCurrentException();
    }
  }
}

void TEventLoop::SetErrorHandler(std::function<void(const std::exception& Error)> Handler) {
  FOnError = std::move(Handler);
}

void TEventLoop::Stop() {
  FContext.stop();
}

void TEventLoop::Post(std::function<void()> Work) {
  asio::post(FContext, std::move(Work));
}
