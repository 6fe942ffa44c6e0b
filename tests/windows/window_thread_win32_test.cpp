// The window thread and the event loop's thread of the Windows program, run
// under Wine: work posted to the window thread from the loop's thread, also
// while a message box holds the window thread in its modal loop; and the
// loop's timers keeping their time beside a running message loop.
// The loop (Asio) brings in winsock2.h, which must come before windows.h.
#include "loop/event_loop.h"
#include "loop/loop_timer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "toolkit/application.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The message box of this thread, if one is open.
HWND OpenMessageBox() {
  HWND Found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND Window, LPARAM Context) -> BOOL {
        wchar_t Class[16] = {};
        GetClassNameW(Window, Class, 16);
        if (wcscmp(Class, L"#32770") != 0 || !IsWindowVisible(Window)) return TRUE;
        *reinterpret_cast<HWND*>(Context) = Window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&Found));
  return Found;
}

TEST(WindowThread, WorkPostedFromAnotherThreadRunsInOrderAlsoUnderAMessageBox) {
  constexpr int Count = 2000;
  const DWORD WindowThread = GetCurrentThreadId();
  std::vector<int> Ran;
  std::vector<int> RanUnderBox;
  bool OffThread = false;
  bool BoxClosed = false;
  std::thread Other([&] {
    for (int Index = 0; Index < Count; ++Index) {
      Application->Post([&, Index] {
        OffThread = OffThread || GetCurrentThreadId() != WindowThread;
        Ran.push_back(Index);
      });
    }
    // An error box, and what is posted while it is open.
    Application->Post([] { throw std::runtime_error("the box stays open until closed"); });
    for (int Index = 0; Index < 3; ++Index) {
      Application->Post([&, Index] {
        if (OpenMessageBox() != nullptr) RanUnderBox.push_back(Index);
      });
    }
    Application->Post([&] {
      if (HWND Box = OpenMessageBox()) {
        PostMessageW(Box, WM_COMMAND, IDOK, 0);
        BoxClosed = true;
      }
    });
  });
  ASSERT_TRUE(WaitFor([&] { return BoxClosed; }));
  Other.join();
  EXPECT_FALSE(OffThread);
  ASSERT_EQ(Ran.size(), static_cast<size_t>(Count));
  for (int Index = 0; Index < Count; ++Index) ASSERT_EQ(Ran[Index], Index);
  EXPECT_EQ(RanUnderBox, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(WaitFor([] { return OpenMessageBox() == nullptr; }));
}

// The pair's timer, re-armed after its write, comes a second after the
// re-arm, not a tick of the system's clock later, while the window thread
// runs its message loop and handles what the loop posts to it.
TEST(WindowThread, TheLoopsTimerKeepsASecondBesideTheMessageLoop) {
  constexpr size_t Pairs = 6;
  TEventLoop Loop;
  TLoopTimer Timer(Loop);
  std::vector<Clock::duration> RearmToFire;  // the loop's thread's until it ends
  Clock::time_point RearmedAt;
  int Posted = 0;
  std::function<void()> Fired = [&] {
    RearmToFire.push_back(Clock::now() - RearmedAt);
    Application->Post([&] { ++Posted; });
    if (RearmToFire.size() > Pairs) {
      Loop.Stop();
      return;
    }
    RearmedAt = Clock::now();
    Timer.StartAfter(1000ms, Fired);
  };
  Loop.Post([&] {
    RearmedAt = Clock::now();
    Timer.StartAfter(1ms, Fired);
  });
  bool Ended = false;
  std::thread LoopThread([&] {
    Loop.Run();
    Application->Post([&] { Ended = true; });
  });
  const bool Done = WaitFor([&] { return Ended; }, 60s);
  if (!Done) Loop.Stop();
  LoopThread.join();
  ASSERT_TRUE(Done);
  EXPECT_EQ(Posted, static_cast<int>(Pairs) + 1);

  double Sum = 0;
  for (size_t Index = 1; Index < RearmToFire.size(); ++Index)
    Sum += std::chrono::duration<double, std::milli>(RearmToFire[Index]).count();
  EXPECT_NEAR(Sum / (RearmToFire.size() - 1), 1000.0, 5.0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  TApplication App(argc, argv);
  return RUN_ALL_TESTS();
}
