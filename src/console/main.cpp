// The program: one window, one serial port, one thread. Started without
// arguments it is the operator's window and nothing else; the command line
// (command_line.h) adds what automated test rigs need: a run without a
// window, a replayable seed and a transcript of the line.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/device_link.h"
#include "console/headless.h"
#include "console/main_form.h"
#include "console/standard_streams.h"
#include "console/transcript.h"
#include "serial/com.h"
#include "serial/virtual_port.h"
#include "toolkit/application.h"

namespace {

int StartFailure(const std::string& Message) {
  std::cerr << ProgramName << ": " << Message << "\n" << std::flush;
  return ExitBadArguments;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> Arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Only a command line has anything to say there: without arguments the
  // program starts exactly as the window it has always been.
  if (!Arguments.empty()) ConnectStandardStreams();
  const TCommandLine CommandLine = ParseCommandLine(Arguments);
  if (!CommandLine.Run) {
    std::cout << CommandLine.Output << std::flush;
    std::cerr << CommandLine.ErrorOutput << std::flush;
    return CommandLine.ExitStatus;
  }
  const TOptions& Options = CommandLine.Options;

  std::unique_ptr<TTranscript> Transcript;
  if (Options.TranscriptPath) {
    std::string Error;
    Transcript = TTranscript::Open(*Options.TranscriptPath, Error);
    if (!Transcript) return StartFailure("cannot open the transcript " + Error);
  }

  // The virtual port first: the path that the device under test opens is the
  // first line on standard error.
  std::unique_ptr<TSerialDevice> VirtualPort;
  std::string VirtualDevicePath;
  std::unique_ptr<TDeviceLink> Link;
  if (Options.Virtual) {
    std::string Error;
    VirtualPort = CreateVirtualSerialDevice(VirtualDevicePath, Error);
    if (!VirtualPort) {
      std::cerr << ProgramName << ": " << Error << "\n" << std::flush;
      return ExitPortFailed;
    }
    if (Options.LinkPath) {
      Link = TDeviceLink::Make(*Options.LinkPath, VirtualDevicePath, Error);
      if (!Link) return StartFailure("option '--link': " + Error);
    }
    std::cerr << VirtualDevicePath << "\n" << std::flush;
  }

  if (Options.Headless) TApplication::PrepareWithoutDisplay();
  // The window system sees the program's name only: its own options (Qt's
  // -reverse, -platform, ...) are not ours and are not honoured.
  int ToolkitArgc = argc > 0 ? 1 : 0;
  TApplication App(ToolkitArgc, argv);
  MainForm = new TMainForm();
  if (Transcript) ComPort->AddObserver(Transcript.get());
  if (Options.Headless || Transcript) {
    MainForm->OnLogEntry = [&](const std::string& Entry) {
      if (Options.Headless) WriteLogLine(Entry);
      if (Transcript) Transcript->LogEntry(Entry);
    };
    // Told when the generator is seeded: with --seed now, from the clock at
    // the first draw; either way the run can be replayed with that seed.
    MainForm->Random.OnSeed = [&](uint32_t Seed) {
      if (Options.Headless)
        WriteLogLine(MainForm->LogStamp() + "Seed: " + std::to_string(Seed) + ".");
      if (Transcript) Transcript->Seeded(Seed);
    };
  }
  if (Options.PortText) MainForm->OutPortEdit->SetText(*Options.PortText);
  if (Options.DevicePath) MainForm->DevicePath = *Options.DevicePath;
  if (VirtualPort) {
    ComPort->UseDevice(std::move(VirtualPort));
    MainForm->DevicePath = VirtualDevicePath;
  }
  if (Options.Seed) MainForm->Random.MTSeed(*Options.Seed);

  int ExitStatus = ExitClean;
  if (Options.Headless) {
    THeadlessRun Headless(*MainForm, !Options.NoReconnect);
    ExitStatus = Headless.Run(App);
  } else {
    if (Options.Connect) MainForm->ConnectButton->Click();
    App.Run(*MainForm);
  }
  // The port is left as it is: the system releases it with the process.
  MainForm->Random.OnSeed = nullptr;
  MainForm->OnLogEntry = nullptr;
  if (Transcript) ComPort->RemoveObserver(Transcript.get());
  delete MainForm;
  return ExitStatus;
}
