#include "toolkit/event_loop_asio.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>

#include "toolkit/timer.h"

namespace {

// One countdown on an Asio steady_timer. Its waits and the wakes posted from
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

  void Start(uint32_t Milliseconds) override {
    FState->Period = std::chrono::milliseconds(Milliseconds);
    Arm(std::chrono::steady_clock::now() + FState->Period);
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
    std::chrono::milliseconds Period{0};
    uint64_t Generation = 0;
    std::atomic<bool> Alive{true};
  };

  // Deadlines are absolute: the next period is counted from the deadline of
  // the last, unless the owner starts a fresh one.
  void Arm(std::chrono::steady_clock::time_point Deadline) { ArmState(FState, Deadline); }

  static void ArmState(const std::shared_ptr<TState>& State,
                       std::chrono::steady_clock::time_point Deadline) {
    const uint64_t Generation = ++State->Generation;
    State->Timer.expires_at(Deadline);
    State->Timer.async_wait([State, Generation, Deadline](const std::error_code& Error) {
      if (Error || !State->Alive || State->Generation != Generation) return;
      // Re-armed before the owner is told, so that a Stop or Start inside
      // OnDue wins over the repetition.
      ArmState(State, std::max(Deadline + State->Period, std::chrono::steady_clock::now()));
      State->OnDue();
    });
  }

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
