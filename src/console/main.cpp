// The program: one window, one serial port, one thread. Started without
// arguments it is the operator's window and nothing else; the command line
// (command_line.h) adds what automated test rigs need.
#include <iostream>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "console/main_form.h"
#include "random/mt_randomity.h"
#include "toolkit/application.h"

int main(int argc, char** argv) {
  const std::vector<std::string> Arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const TCommandLine CommandLine = ParseCommandLine(Arguments);
  if (!CommandLine.Run) {
    std::cout << CommandLine.Output << std::flush;
    std::cerr << CommandLine.ErrorOutput << std::flush;
    return CommandLine.ExitStatus;
  }
  const TOptions& Options = CommandLine.Options;
  if (Options.Headless || Options.TranscriptPath) {
    std::cerr << "gnss-emulator: options '--headless' and '--transcript' are not built yet\n";
    return ExitBadArguments;
  }

  // The window system sees the program's name only: its own options (Qt's
  // -reverse, -platform, ...) are not ours and are not honoured.
  int ToolkitArgc = argc > 0 ? 1 : 0;
  TApplication App(ToolkitArgc, argv);
  if (Options.Seed) MTSeed(*Options.Seed);
  MainForm = new TMainForm();
  if (Options.PortText) MainForm->OutPortEdit->SetText(*Options.PortText);
  if (Options.Connect) MainForm->ConnectButton->Click();
  App.Run(*MainForm);
  // The port is left as it is: the system releases it with the process.
  delete MainForm;
  return 0;
}
