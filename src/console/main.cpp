// The whole program: one window on its thread, and one receiver on the serial
// port on the event loop's thread. Started without arguments it is the
// operator's window and nothing else; the command line
// (command_line.h) adds what automated test rigs need: runs without a window
// on any number of endpoints, a replayable seed and a transcript of the line.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "console/cli/command_line.h"
#include "console/headless/program_start.h"
#include "console/session/receiver_session.h"
#include "console/session/scenario_option.h"
#include "console/session/transcript.h"
#include "console/window/main_form.h"
#include "console/window/window_session.h"
#include "control/session_control.h"
#include "toolkit/application.h"

namespace {

int RunWindow(int argc, char** argv, const TOptions& Options) {
  const TScenarioOption Scenario = LoadScenarioOption(Options);
  if (Scenario.ExitStatus) return *Scenario.ExitStatus;
  std::unique_ptr<TTranscript> Transcript;
  if (!OpenTranscriptOption(Options, Transcript)) return ExitBadArguments;
  std::optional<TControlAddress> Control;
  if (!ControlAddressOption(Options, Control)) return ExitBadArguments;
  // The window system sees the program's name only: its own options (Qt's
  // -reverse, -platform, ...) are not ours and are not honoured.
  int ToolkitArgc = argc > 0 ? 1 : 0;
  TApplication App(ToolkitArgc, argv);
  TSessionOptions SessionOptions;
  SessionOptions.Transcript = Transcript.get();
  SessionOptions.Scenario = Scenario.Scenario;
  auto Session =
      std::make_unique<TWindowSession>(SessionOptions, Options.Seed, App.Poster(), Control);
  if (!Session->ControlError().empty()) {
    std::cerr << ProgramName << ": " << Session->ControlError() << "\n" << std::flush;
    return ExitPortFailed;
  }
  MainForm = new TMainForm();
  MainForm->SetSession(Session.get());
  if (Options.PortText) MainForm->OutPortEdit->SetText(*Options.PortText);
  if (Options.Connect) MainForm->ConnectButton->Click();
  App.Run(*MainForm);
  // Closed in either state: the receiver ends first, with no further entry,
  // and only then its window and the transcript.
  MainForm->SetSession(nullptr);
  Session.reset();
  delete MainForm;
  MainForm = nullptr;
  return ExitClean;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions Options;
  if (const std::optional<int> ExitStatus = StartWithoutWindow(argc, argv, Options)) {
    return *ExitStatus;
  }
  return RunWindow(argc, argv, Options);
}
