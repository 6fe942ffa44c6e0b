// How late timers fire on Linux: the share of the pair's lateness that the
// event loop itself adds. A loop timer (TLoopTimer) is re-armed in each of its
// handlers, as the pair's is after its write, and each firing's lateness is
// the time from its deadline (the re-arm plus the interval) to the start of
// its handler. Measured one after the other in one process: the loop alone,
// as a run without a window has it, and the loop on its own thread beside
// the window's message loop (Qt, offscreen), as the window program has it,
// with the window thread kept busy by a stream of posted work meanwhile.
//
// Usage: gnss-timer-lateness [COUNT [INTERVAL_MS]]
// Prints one JSON object: {"loop": [µs, ...], "loop_beside_window": [...]}.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "loop/event_loop.h"
#include "loop/loop_timer.h"
#include "toolkit/application.h"

namespace {

using TClock = std::chrono::steady_clock;

double Micro(TClock::duration Span) {
  return std::chrono::duration<double, std::micro>(Span).count();
}

// A loop timer re-armed in each handler until Count firings have been
// timed; then it stops the loop. Lives on the loop's thread once started.
class TProbe {
 public:
  TProbe(TEventLoop& Loop, int Count, std::chrono::milliseconds Interval)
      : FLoop(Loop), FTimer(Loop), FCount(Count), FInterval(Interval) {
    FLoop.Post([this] { Arm(); });
  }
  std::vector<double> Late;

 private:
  void Arm() {
    FDue = TClock::now() + FInterval;
    FTimer.StartAt(FDue, [this] { Fired(); });
  }
  void Fired() {
    Late.push_back(Micro(TClock::now() - FDue));
    if (static_cast<int>(Late.size()) >= FCount) {
      FLoop.Stop();
      return;
    }
    Arm();
  }

  TEventLoop& FLoop;
  TLoopTimer FTimer;
  const int FCount;
  const std::chrono::milliseconds FInterval;
  TLoopTime FDue;
};

std::vector<double> LoopAlone(int Count, std::chrono::milliseconds Interval) {
  TEventLoop Loop;
  TProbe Probe(Loop, Count, Interval);
  Loop.Run();
  return Probe.Late;
}

// The window thread handles a posted function every millisecond or so, as
// it does log entries of a chatty device, until the loop's thread is done.
std::vector<double> LoopBesideWindow(int Count, std::chrono::milliseconds Interval) {
  TEventLoop Loop;
  TProbe Probe(Loop, Count, Interval);
  std::thread LoopThread([&] {
    Loop.Run();
    Application->Post([] { QCoreApplication::quit(); });
  });
  std::function<void()> Busy = [&Busy] {
    Application->Post([&Busy] {
      const auto Until = TClock::now() + std::chrono::microseconds(200);
      while (TClock::now() < Until) {
      }
      Busy();
    });
  };
  Busy();
  QCoreApplication::exec();
  LoopThread.join();
  return Probe.Late;
}

void PrintList(const char* Name, const std::vector<double>& Values, bool Last) {
  std::printf("\"%s\": [", Name);
  for (size_t Index = 0; Index < Values.size(); ++Index) {
    std::printf(Index == 0 ? "%.1f" : ", %.1f", Values[Index]);
  }
  std::printf(Last ? "]" : "], ");
}

}  // namespace

int main(int argc, char** argv) {
  const int Count = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::chrono::milliseconds Interval(argc > 2 ? std::atoi(argv[2]) : 50);
  const std::vector<double> Alone = LoopAlone(Count, Interval);
  std::vector<double> Beside;
  {
    // The bench runs this on Qt's offscreen platform.
    TApplication App(argc, argv);
    Beside = LoopBesideWindow(Count, Interval);
  }
  std::printf("{");
  PrintList("loop", Alone, false);
  PrintList("loop_beside_window", Beside, true);
  std::printf("}\n");
  return 0;
}
