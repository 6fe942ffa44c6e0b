// The whole program: one window, one serial port, one thread. Started without
// arguments it is the operator's window and nothing else; the command line
// (command_line.h) adds what automated test rigs need: runs without a window
// on any number of endpoints, a replayable seed and a transcript of the line.
#include <memory>
#include <optional>
#include <string>

#include "console/command_line.h"
#include "console/main_form.h"
#include "console/program_start.h"
#include "console/scenario_option.h"
#include "console/transcript.h"
#include "toolkit/application.h"

namespace {

int RunWindow(int argc, char** argv, const TOptions& Options) {
  const TScenarioOption Scenario = LoadScenarioOption(Options);
  if (Scenario.ExitStatus) return *Scenario.ExitStatus;
  std::unique_ptr<TTranscript> Transcript;
  if (!OpenTranscriptOption(Options, Transcript)) return ExitBadArguments;
  // The window system sees the program's name only: its own options (Qt's
  // -reverse, -platform, ...) are not ours and are not honoured.
  int ToolkitArgc = argc > 0 ? 1 : 0;
  TApplication App(ToolkitArgc, argv);
  MainForm = new TMainForm();
  std::unique_ptr<TTranscriptChannel> Channel;
  if (Transcript) {
    Channel = std::make_unique<TTranscriptChannel>(*Transcript, "");
    MainForm->Endpoint().AddObserver(Channel.get());
    MainForm->OnLogEntry = [&](const std::string& Entry) { Channel->LogEntry(Entry); };
    MainForm->OnSeeded = [&](uint32_t Seed) { Channel->Seeded(Seed); };
    MainForm->OnFaultChanged = [&](const std::string& Kind, bool Started) {
      Channel->FaultChanged(Kind, Started);
    };
  }
  if (Options.PortText) MainForm->OutPortEdit->SetText(*Options.PortText);
  if (Options.Seed) MainForm->Receiver().Random().MTSeed(*Options.Seed);
  PlayScenario(MainForm->Receiver(), Scenario.Scenario);
  if (Options.Connect) MainForm->ConnectButton->Click();
  App.Run(*MainForm);
  // The port is left as it is: the system releases it with the process.
  MainForm->OnSeeded = nullptr;
  MainForm->OnFaultChanged = nullptr;
  MainForm->OnLogEntry = nullptr;
  if (Channel) MainForm->Endpoint().RemoveObserver(Channel.get());
  delete MainForm;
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
