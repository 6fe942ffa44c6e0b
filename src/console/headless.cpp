#include "console/headless.h"

#include <cstdio>

#include "console/command_line.h"
#include "console/main_form.h"
#include "console/stop_request.h"
#include "toolkit/application.h"

namespace {

// How often a stop request is looked for: well within the second that a
// stop may take.
constexpr uint32_t StopWatchMs = 100;
constexpr uint32_t ReconnectMs = 1000;

}  // namespace

void WriteLogLine(const std::string& Entry) {
  const std::string Line = Entry + "\n";
  std::fwrite(Line.data(), 1, Line.size(), stdout);
  std::fflush(stdout);
}

THeadlessRun::THeadlessRun(TMainForm& Form, bool Reconnect) : FForm(Form), FReconnect(Reconnect) {
  // The window is never shown: its log goes to standard output line by line.
  FForm.ListLogEntries = false;
  FStopWatch.SetEnabled(false);
  FStopWatch.SetInterval(StopWatchMs);
  FStopWatch.SetOnTimer([this](TObject*) {
    if (StopRequested() && FApp != nullptr) FApp->Terminate();
  });
  FReconnectTimer.SetEnabled(false);
  FReconnectTimer.SetInterval(ReconnectMs);
  FReconnectTimer.SetOnTimer([this](TObject*) {
    if (FForm.Reconnect()) FReconnectTimer.SetEnabled(false);
  });
}

THeadlessRun::~THeadlessRun() {
  if (ComPort != nullptr) ComPort->RemoveObserver(this);
}

int THeadlessRun::Run(TApplication& App) {
  FApp = &App;
  // Nobody would see an error box, and it would stop the run until closed.
  App.OnException = [](const std::exception& Error) {
    std::fprintf(stderr, "%s: %s.\n", ProgramName, Error.what());
    std::fflush(stderr);
  };
  WatchStopRequests();
  ComPort->AddObserver(this);
  FForm.ConnectClick(nullptr);
  if (!ComPort->IsOpen()) return ExitPortFailed;
  FStopWatch.SetEnabled(true);
  App.RunWithoutWindow();
  FStopWatch.SetEnabled(false);
  FReconnectTimer.SetEnabled(false);
  ComPort->Close();
  StoppedCleanly();
  return FExitStatus;
}

// Told before the window's own handler writes the entry about the loss; the
// loop ends only after that entry.
void THeadlessRun::PortLost(const std::string&) {
  if (FReconnect) {
    FReconnectTimer.SetEnabled(true);
    return;
  }
  FExitStatus = ExitPortFailed;
  FApp->Terminate();
}
