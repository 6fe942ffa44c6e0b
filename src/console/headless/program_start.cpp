#include "console/headless/program_start.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "console/cli/standard_streams.h"
#include "console/control_client/control_client.h"
#include "console/control_client/control_command_line.h"
#include "console/headless/headless.h"

std::optional<int> StartWithoutWindow(int argc, char** argv, TOptions& Options) {
  const std::vector<std::string> Arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Only a command line has anything to say there: without arguments the
  // program starts exactly as the window it has always been.
  if (!Arguments.empty()) ConnectStandardStreams();
  // The control client is a program of its own that shares the receiver's
  // file, so that a test rig needs nothing else; its command line is its own.
  if (!Arguments.empty() && Arguments[0] == ControlCommandName) {
    return RunControlClient({Arguments.begin() + 1, Arguments.end()}, std::cout, std::cerr);
  }
  TCommandLine CommandLine = ParseCommandLine(Arguments);
  if (!CommandLine.Run) {
    std::cout << CommandLine.Output << std::flush;
    std::cerr << CommandLine.ErrorOutput << std::flush;
    return CommandLine.ExitStatus;
  }
  if (CommandLine.Options.Headless) return RunHeadless(CommandLine.Options);
  Options = std::move(CommandLine.Options);
  return std::nullopt;
}
