// How late the window thread's timers tick on Linux: the share of the
// pair's lateness that the message loop itself adds. A timer is re-armed in
// each of its handlers, as the pair's is after its write, and each tick's
// lateness is the time from its deadline (the re-arm plus the interval) to
// the start of its handler. Measured for the toolkit's timer and, one after
// the other in the same run, for a Qt precise timer armed the same way.
//
// Usage: gnss-timer-lateness [COUNT [INTERVAL_MS]]
// Prints one JSON object: {"toolkit": [µs, ...], "qt_precise": [µs, ...]}.
#include <QObject>
#include <QTimerEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/timer.h"

namespace {

using TClock = std::chrono::steady_clock;

double Micro(TClock::duration Span) {
  return std::chrono::duration<double, std::micro>(Span).count();
}

std::vector<double> ToolkitLateness(TApplication& App, int Count, uint32_t IntervalMs) {
  std::vector<double> Late;
  TClock::time_point Deadline;
  TTimer Timer;
  Timer.SetInterval(IntervalMs);
  Timer.SetOnTimer([&](TObject*) {
    const auto Now = TClock::now();
    if (Deadline != TClock::time_point()) Late.push_back(Micro(Now - Deadline));
    if (static_cast<int>(Late.size()) >= Count) {
      Timer.SetEnabled(false);
      App.Terminate();
      return;
    }
    Timer.SetInterval(0);
    Deadline = TClock::now() + std::chrono::milliseconds(IntervalMs);
    Timer.SetInterval(IntervalMs);
  });
  App.RunWithoutWindow();
  return Late;
}

class TQtPreciseProbe final : public QObject {
 public:
  TQtPreciseProbe(TApplication& App, int Count, int IntervalMs)
      : FApp(App), FCount(Count), FIntervalMs(IntervalMs) {
    Arm();
  }
  std::vector<double> Late;

 protected:
  void timerEvent(QTimerEvent* Event) override {
    const auto Now = TClock::now();
    killTimer(Event->timerId());
    Late.push_back(Micro(Now - FDeadline));
    if (static_cast<int>(Late.size()) >= FCount) {
      FApp.Terminate();
      return;
    }
    Arm();
  }

 private:
  void Arm() {
    FDeadline = TClock::now() + std::chrono::milliseconds(FIntervalMs);
    startTimer(FIntervalMs, Qt::PreciseTimer);
  }

  TApplication& FApp;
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
  TApplication::PrepareWithoutDisplay();
  TApplication App(argc, argv);
  const std::vector<double> Toolkit = ToolkitLateness(App, Count, IntervalMs);
  TQtPreciseProbe Probe(App, Count, IntervalMs);
  App.RunWithoutWindow();
  std::printf("{");
  PrintList("toolkit", Toolkit, false);
  PrintList("qt_precise", Probe.Late, true);
  std::printf("}\n");
  return 0;
}
