// The timer's countdown on Windows: a waitable timer of its own, high
// resolution where the system has them, watched by a wait of the system's
// thread pool that posts the tick to a hidden message-only window of the
// window thread. Window timers (SetTimer) follow the system's tick of about
// 15.6 ms, so a 25 ms period ran at about 31 ms and a deadline could come a
// whole tick late; a high-resolution waitable timer expires at its deadline.
// Where the system has no high-resolution timers, a plain waitable timer
// with the system's timer resolution raised to 1 ms (timeBeginPeriod), as
// documented for that case, stands in.
//
// The tick reaches the thread as a posted message rather than through a wait
// of the message loop itself, so that every loop delivers it: the program's
// own, a modal one of a message box, a nested one inside a handler.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>

#include "toolkit/timer.h"
#include "toolkit/timer_window.h"

namespace {

constexpr char TimerWindowClass[] = "GnssTimerWindow";
constexpr UINT DueMessage = WM_APP + 1;
constexpr UINT WakeMessage = WM_APP + 2;
// Not in every SDK's headers; refused by systems before Windows 10 1803.
constexpr DWORD HighResolutionTimerFlag = 0x00000002;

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

// Once for the process, only where a plain waitable timer stands in: winmm
// is loaded by name, so that the program needs it only on such systems.
void RaiseTimerResolution() {
  static const bool Raised = [] {
    const HMODULE Winmm = LoadLibraryA("winmm.dll");
    if (Winmm == nullptr) return false;
    using TTimeBeginPeriod = UINT(WINAPI*)(UINT);
    const auto Begin = reinterpret_cast<TTimeBeginPeriod>(
        reinterpret_cast<void (*)()>(GetProcAddress(Winmm, "timeBeginPeriod")));
    return Begin != nullptr && Begin(1) == 0;
  }();
  (void)Raised;
}

HANDLE CreateCountdownTimer() {
  const HANDLE Timer =
      CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimerFlag, TIMER_ALL_ACCESS);
  if (Timer != nullptr) return Timer;
  RaiseTimerResolution();
  return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

class TWin32TimerSource;

// The live countdowns by their id; an id is never used twice, so a message of
// a countdown that has gone meanwhile finds nothing.
std::map<UINT_PTR, TWin32TimerSource*>& Sources() {
  static std::map<UINT_PTR, TWin32TimerSource*> Live;
  return Live;
}

UINT_PTR NextTimerId = 1;

class TWin32TimerSource final : public TTimerSource {
 public:
  TWin32TimerSource(std::function<void()> OnDue, std::function<void()> OnWake)
      : FOnDue(std::move(OnDue)), FOnWake(std::move(OnWake)), FId(NextTimerId++) {
    Sources()[FId] = this;
    FTimer = CreateCountdownTimer();
    // The wait stays registered for the source's life: the timer resets
    // itself when the wait takes its expiry, and the wait goes on waiting.
    if (FTimer != nullptr && !RegisterWaitForSingleObject(&FWait, FTimer, Expired, this, INFINITE,
                                                          WT_EXECUTEINWAITTHREAD)) {
      FWait = nullptr;
    }
  }
  ~TWin32TimerSource() override {
    Stop();
    // Waits until a callback under way has returned.
    if (FWait != nullptr) UnregisterWaitEx(FWait, INVALID_HANDLE_VALUE);
    if (FTimer != nullptr) CloseHandle(FTimer);
    Sources().erase(FId);
  }

  void Start(TClock::time_point Due) override {
    FDue = Due;
    FRunning = true;
    Arm();
  }

  void Stop() override {
    if (!FRunning) return;
    FRunning = false;
    if (FWait != nullptr) {
      CancelWaitableTimer(FTimer);
    } else {
      KillTimer(FWindow, FId);
    }
  }

  // By the countdown's id: a message that arrives after the source has gone
  // finds nothing.
  void Wake() override { PostMessageA(FWindow, WakeMessage, FId, 0); }

  // An expiry of a countdown replaced meanwhile may come before the deadline
  // of the one now running: the timer is armed again for the rest.
  void Due() {
    if (!FRunning) return;
    if (TClock::now() < FDue) {
      Arm();
      return;
    }
    FRunning = false;
    FOnDue();
  }
  void Woken() { FOnWake(); }

 private:
  // Relative to now, in the timer's units of 100 ns: a deadline on the
  // system's wall clock would move with it.
  void Arm() {
    using namespace std::chrono;
    const auto Left =
        duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(FDue - TClock::now());
    LARGE_INTEGER Relative;
    Relative.QuadPart = -std::max<int64_t>(Left.count(), 1);
    if (FWait == nullptr || !SetWaitableTimer(FTimer, &Relative, 0, nullptr, nullptr, FALSE)) {
      // No timer to be had: a window timer, on the system's tick.
      const auto Ms = ceil<milliseconds>(FDue - TClock::now()).count();
      SetTimer(FWindow, FId, static_cast<UINT>(std::clamp<int64_t>(Ms, 0, USER_TIMER_MAXIMUM)),
               nullptr);
    }
  }

  static VOID CALLBACK Expired(PVOID Context, BOOLEAN) {
    auto* Source = static_cast<TWin32TimerSource*>(Context);
    PostMessageA(Source->FWindow, DueMessage, Source->FId, 0);
  }

  std::function<void()> FOnDue;
  std::function<void()> FOnWake;
  const HWND FWindow = TimerWindow();  // made on the window thread
  const UINT_PTR FId;
  HANDLE FTimer = nullptr;
  HANDLE FWait = nullptr;
  TClock::time_point FDue;
  bool FRunning = false;
};

LRESULT CALLBACK TimerWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == DueMessage || Message == WM_TIMER) {
    if (Message == WM_TIMER) KillTimer(Window, WParam);
    const auto Found = Sources().find(WParam);
    if (Found != Sources().end()) Found->second->Due();
    return 0;
  }
  if (Message == WakeMessage) {
    const auto Found = Sources().find(WParam);
    if (Found != Sources().end()) Found->second->Woken();
    return 0;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

}  // namespace

std::unique_ptr<TTimerSource> CreateWindowTimerSource(std::function<void()> OnDue,
                                                      std::function<void()> OnWake) {
  return std::make_unique<TWin32TimerSource>(std::move(OnDue), std::move(OnWake));
}
