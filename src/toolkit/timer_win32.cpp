// The timer component on Windows: a window timer of a hidden message-only
// window of the thread, so that ticks come through the message loop like every
// other event.
//
// Windows already coalesces ticks that fall due while the thread is busy into
// one WM_TIMER. Each tick sets its timer again before the handler runs, so the
// next tick comes a full Interval after this one began, and a nested message
// loop inside the handler can get it.
#include <windows.h>

#include <algorithm>
#include <map>

#include "toolkit/application.h"
#include "toolkit/timer.h"

namespace {

constexpr char TimerWindowClass[] = "GnssTimerWindow";

LRESULT CALLBACK TimerWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);

HWND TimerWindow() {
  static HWND Window = nullptr;
  if (Window == nullptr) {
    WNDCLASSA Class{};
    Class.lpfnWndProc = TimerWindowProc;
    Class.hInstance = GetModuleHandleA(nullptr);
    Class.lpszClassName = TimerWindowClass;
    RegisterClassA(&Class);
    Window = CreateWindowExA(0, TimerWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             Class.hInstance, nullptr);
  }
  return Window;
}

class TTickTarget {
 public:
  virtual void Tick() = 0;

 protected:
  ~TTickTarget() = default;
};

// The live timers by their id; an id is never used twice, so a WM_TIMER of a
// timer that has gone meanwhile finds nothing.
std::map<UINT_PTR, TTickTarget*>& Timers() {
  static std::map<UINT_PTR, TTickTarget*> Live;
  return Live;
}

UINT_PTR NextTimerId = 1;

}  // namespace

struct TTimer::Impl final : TTickTarget {
  explicit Impl(TTimer& Owner) : FOwner(Owner), FId(NextTimerId++) { Timers()[FId] = this; }
  ~Impl() {
    Stop();
    Timers().erase(FId);
  }

  void Restart() {
    Stop();
    if (FEnabled && FInterval != 0 && FOnTimer) {
      const UINT Milliseconds = std::min<uint32_t>(FInterval, USER_TIMER_MAXIMUM);
      FRunning = SetTimer(TimerWindow(), FId, Milliseconds, nullptr) != 0;
    }
  }

  void Stop() {
    if (FRunning) {
      KillTimer(TimerWindow(), FId);
      FRunning = false;
    }
  }

  void Tick() override {
    if (!FRunning) return;
    Restart();
    // The handler may replace itself or destroy the whole timer.
    const TNotifyEvent Handler = FOnTimer;
    TTimer& Owner = FOwner;
    try {
      Handler(&Owner);
    } catch (...) {
      HandleCurrentException();
    }
  }

  TTimer& FOwner;
  const UINT_PTR FId;
  bool FEnabled = true;
  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  bool FRunning = false;
};

namespace {

LRESULT CALLBACK TimerWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_TIMER) {
    const auto Found = Timers().find(WParam);
    if (Found != Timers().end()) Found->second->Tick();
    return 0;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

}  // namespace

TTimer::TTimer() : FImpl(std::make_unique<Impl>(*this)) {}

TTimer::~TTimer() = default;

bool TTimer::Enabled() const {
  return FImpl->FEnabled;
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FImpl->FEnabled) return;
  FImpl->FEnabled = Value;
  FImpl->Restart();
}

uint32_t TTimer::Interval() const {
  return FImpl->FInterval;
}

void TTimer::SetInterval(uint32_t Milliseconds) {
  if (Milliseconds == FImpl->FInterval) return;
  FImpl->FInterval = Milliseconds;
  FImpl->Restart();
}

const TNotifyEvent& TTimer::OnTimer() const {
  return FImpl->FOnTimer;
}

void TTimer::SetOnTimer(TNotifyEvent Handler) {
  FImpl->FOnTimer = std::move(Handler);
  FImpl->Restart();
}
