// How late timers tick on Linux: the share of the pair's lateness that the
// event loop itself adds. A timer is re-armed in each of its handlers, as the
// pair's is after its write, and each tick's lateness is the time from its
// deadline (the re-arm plus the interval) to the start of its handler.
// Measured one after the other in one process: the toolkit's timer on the
// window's loop (Qt), a Qt precise timer armed the same way, and the
// toolkit's timer on the loop of a run without a window (Asio).
//
// Usage: gnss-timer-lateness [COUNT [INTERVAL_MS]]
// Prints one JSON object: {"toolkit": [µs, ...], "qt_precise": [...], "headless": [...]}.
#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/event_loop_asio.h"
#include "toolkit/timer.h"

namespace {

using TClock = std::chrono::steady_clock;

double Micro(TClock::duration Span) {
  return std::chrono::duration<double, std::micro>(Span).count();
}

// Runs Loop with a toolkit timer re-armed in each tick until Count ticks have
// been timed; Quit ends the loop.
std::vector<double> ToolkitLateness(int Count, uint32_t IntervalMs,
                                    const std::function<void()>& Loop,
                                    const std::function<void()>& Quit) {
  std::vector<double> Late;
  TClock::time_point Deadline;
  TTimer Timer;
  Timer.SetInterval(IntervalMs);
  Timer.SetOnTimer([&](TObject*) {
    const auto Now = TClock::now();
    if (Deadline != TClock::time_point()) Late.push_back(Micro(Now - Deadline));
    if (static_cast<int>(Late.size()) >= Count) {
      Timer.SetEnabled(false);
      Quit();
      return;
    }
    Timer.SetInterval(0);
    Deadline = TClock::now() + std::chrono::milliseconds(IntervalMs);
    Timer.SetInterval(IntervalMs);
  });
  Loop();
  return Late;
}

class TQtPreciseProbe final : public QObject {
 public:
  TQtPreciseProbe(int Count, int IntervalMs) : FCount(Count), FIntervalMs(IntervalMs) { Arm(); }
  std::vector<double> Late;

 protected:
  void timerEvent(QTimerEvent* Event) override {
    const auto Now = TClock::now();
    killTimer(Event->timerId());
    Late.push_back(Micro(Now - FDeadline));
    if (static_cast<int>(Late.size()) >= FCount) {
      QCoreApplication::quit();
      return;
    }
    Arm();
  }

 private:
  void Arm() {
    FDeadline = TClock::now() + std::chrono::milliseconds(FIntervalMs);
    startTimer(FIntervalMs, Qt::PreciseTimer);
  }

  const int FCount;
  const int FIntervalMs;
  TClock::time_point FDeadline;
};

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
  const int IntervalMs = argc > 2 ? std::atoi(argv[2]) : 50;
  std::vector<double> Toolkit;
  std::vector<double> QtPrecise;
  {
    // The window's loop; the bench runs this on Qt's offscreen platform.
    TApplication App(argc, argv);
    Toolkit = ToolkitLateness(
        Count, IntervalMs, [] { QCoreApplication::exec(); }, [] { QCoreApplication::quit(); });
    TQtPreciseProbe Probe(Count, IntervalMs);
    QCoreApplication::exec();
    QtPrecise = Probe.Late;
  }
  TAsioEventLoop Loop;
  const std::vector<double> Headless = ToolkitLateness(
      Count, IntervalMs, [&] { Loop.Run(); }, [&] { Loop.Stop(); });
  std::printf("{");
  PrintList("toolkit", Toolkit, false);
  PrintList("qt_precise", QtPrecise, false);
  PrintList("headless", Headless, true);
  std::printf("}\n");
  return 0;
}
