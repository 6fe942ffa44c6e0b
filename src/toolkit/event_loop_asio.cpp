#include "toolkit/event_loop_asio.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>

#include "toolkit/timer.h"

namespace {

// One countdown on an Asio steady_timer, to an absolute deadline (on Linux a
// timerfd armed with that time). Its waits and the wakes posted from
// other threads hold the shared state, not the source: a completion that
// comes after the source has gone finds it marked dead and does nothing.
class TAsioTimerSource final : public TTimerSource {
 public:
  TAsioTimerSource(asio::io_context& Context, std::function<void()> OnDue,
                   std::function<void()> OnWake)
      : FState(std::make_shared<TState>(Context, std::move(OnDue), std::move(OnWake))) {}
  ~TAsioTimerSource() override {
    FState->Alive = false;
    FState->Timer.cancel();
  }

  void Start(TClock::time_point Due) override {
    const uint64_t Generation = ++FState->Generation;
    FState->Timer.expires_at(Due);
    FState->Timer.async_wait([State = FState, Generation](const std::error_code& Error) {
      // A wait that Stop, a later Start or the source's end made stale may
      // still complete with success: only the latest one counts.
      if (Error || !State->Alive || State->Generation != Generation) return;
      // Nothing of the source is touched after this: OnDue may start or
      // stop it again, or end it.
      State->OnDue();
    });
  }

  void Stop() override {
    ++FState->Generation;  // a completion already queued is stale now
    FState->Timer.cancel();
  }

  void Wake() override {
    asio::post(FState->Timer.get_executor(), [State = FState] {
      if (State->Alive) State->OnWake();
    });
  }

 private:
  struct TState {
    TState(asio::io_context& Context, std::function<void()> Due, std::function<void()> Woken)
        : Timer(Context), OnDue(std::move(Due)), OnWake(std::move(Woken)) {}
    asio::steady_timer Timer;
    std::function<void()> OnDue;
    std::function<void()> OnWake;
    uint64_t Generation = 0;
    std::atomic<bool> Alive{true};
  };

  std::shared_ptr<TState> FState;
};

}  // namespace

TAsioEventLoop::TAsioEventLoop()
    : FWork(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
          FContext.get_executor())) {
  SetTimerSourceFactory([this](std::function<void()> OnDue, std::function<void()> OnWake) {
    return std::make_unique<TAsioTimerSource>(FContext, std::move(OnDue), std::move(OnWake));
  });
}

// The waits of countdowns that have gone end here, cancelled, while every
// part of the loop is still in place.
TAsioEventLoop::~TAsioEventLoop() {
  SetTimerSourceFactory(nullptr);
  FWork.reset();
  FContext.restart();
  FContext.poll();
}

void TAsioEventLoop::Run() {
  FContext.restart();
  FContext.run();
}

void TAsioEventLoop::Stop() {
  FContext.stop();
}
