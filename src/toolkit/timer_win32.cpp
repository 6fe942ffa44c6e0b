// The timer's countdown on Windows: a window timer of a hidden message-only
// window of the thread, so that ticks come through the message loop like every
// other event. Windows already coalesces ticks that fall due while the thread
// is busy into one WM_TIMER.
#include <windows.h>

#include <algorithm>
#include <map>

#include "toolkit/timer.h"

namespace {

constexpr char TimerWindowClass[] = "GnssTimerWindow";
constexpr UINT WakeMessage = WM_APP + 1;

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

class TWin32TimerSource;

// The live countdowns by their id; an id is never used twice, so a WM_TIMER of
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
  }
  ~TWin32TimerSource() override {
    Stop();
    Sources().erase(FId);
  }

  void Start(TClock::time_point Due) override {
    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Due - TClock::now()).count();
    const auto Period = static_cast<UINT>(std::clamp<int64_t>(Left, 0, USER_TIMER_MAXIMUM));
    FRunning = SetTimer(TimerWindow(), FId, Period, nullptr) != 0;
  }

  void Stop() override {
    if (FRunning) {
      KillTimer(TimerWindow(), FId);
      FRunning = false;
    }
  }

  // By the countdown's id: a message that arrives after the source has gone
  // finds nothing.
  void Wake() override { PostMessageA(FWindow, WakeMessage, FId, 0); }

  void Due() {
    if (!FRunning) return;
    Stop();  // once only
    FOnDue();
  }
  void Woken() { FOnWake(); }

 private:
  std::function<void()> FOnDue;
  std::function<void()> FOnWake;
  const HWND FWindow = TimerWindow();  // made on the window thread
  const UINT_PTR FId;
  bool FRunning = false;
};

LRESULT CALLBACK TimerWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_TIMER) {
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

std::unique_ptr<TTimerSource> CreateTimerSource(std::function<void()> OnDue,
                                                std::function<void()> OnWake) {
  return std::make_unique<TWin32TimerSource>(std::move(OnDue), std::move(OnWake));
}
