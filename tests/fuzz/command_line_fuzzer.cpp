// Any argument vector: the command line gives either options to run with or
// an exit status with its message, never a crash.
//
// The input's first byte picks the platform; the rest, cut at each NUL byte,
// are the arguments (an argument cannot hold a NUL). Checked for every input:
// a stop is --help or --version (status 0, text on standard output only) or
// an error (status 2, a message on standard error that points to --help);
// options to run with keep the rules between options; and the same arguments
// with every "--opt value" written as "--opt=value" give the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/cli/command_line.h"
#include "console/cli/port_number.h"

namespace {

void Require(bool Holds, const char* What) {
  if (Holds) return;
  std::cerr << "broken: " << What << "\n";
  std::abort();
}

bool SameEndpoints(const TOptions& A, const TOptions& B) {
  if (A.Endpoints.size() != B.Endpoints.size()) return false;
  for (size_t Index = 0; Index < A.Endpoints.size(); ++Index) {
    const TEndpointOption& X = A.Endpoints[Index];
    const TEndpointOption& Y = B.Endpoints[Index];
    if (X.Kind != Y.Kind || X.Name() != Y.Name() || X.Text != Y.Text) return false;
  }
  return true;
}

bool SameOptions(const TOptions& A, const TOptions& B) {
  return SameEndpoints(A, B) && A.PortText == B.PortText && A.PortNumber == B.PortNumber &&
         A.DevicePath == B.DevicePath && A.Virtual == B.Virtual && A.LinkPath == B.LinkPath &&
         A.Connect == B.Connect && A.Headless == B.Headless && A.NoReconnect == B.NoReconnect &&
         A.Seed == B.Seed && A.ScenarioPath == B.ScenarioPath &&
         A.TranscriptPath == B.TranscriptPath;
}

bool TakesValue(std::string_view Argument) {
  for (std::string_view Name :
       {"--port", "--device", "--link", "--tcp", "--udp", "--seed", "--scenario", "--transcript"}) {
    if (Argument == Name) return true;
  }
  return false;
}

// "--opt value" written as "--opt=value", walking the arguments as a parser does.
std::vector<std::string> JoinedValues(const std::vector<std::string>& Arguments) {
  std::vector<std::string> Joined;
  for (size_t Index = 0; Index < Arguments.size(); ++Index) {
    if (TakesValue(Arguments[Index]) && Index + 1 < Arguments.size()) {
      Joined.push_back(Arguments[Index] + "=" + Arguments[Index + 1]);
      ++Index;
    } else {
      Joined.push_back(Arguments[Index]);
    }
  }
  return Joined;
}

void CheckStop(const TCommandLine& Line) {
  if (Line.ExitStatus == ExitClean) {
    Require(!Line.Output.empty() && Line.ErrorOutput.empty(), "--help and --version print");
    return;
  }
  Require(Line.ExitStatus == ExitBadArguments, "a stop before the run is status 0 or 2");
  Require(Line.Output.empty(), "an argument error writes nothing to standard output");
  Require(Line.ErrorOutput.find("--help") != std::string::npos, "an error points to --help");
}

void CheckRun(const TOptions& Options, TPlatform Platform) {
  Require(Options.Headless || Options.Endpoints.size() <= 1, "the window has one port");
  Require(!Options.LinkPath || Options.Virtual, "--link comes with --virtual");
  for (const TEndpointOption& Endpoint : Options.Endpoints) {
    Require(Options.Headless || Endpoint.Kind == TEndpointKind::Port,
            "every endpoint but --port needs --headless");
    const bool Network = Endpoint.Kind == TEndpointKind::Tcp || Endpoint.Kind == TEndpointKind::Udp;
    Require(!Network || Endpoint.NetworkPort != 0, "a network endpoint has a port");
    if (Endpoint.Kind == TEndpointKind::Port) {
      Require(PortNumberFromText(Endpoint.Text) == Endpoint.PortNumber,
              "each --port converts as the port box does");
    }
  }
  Require(Options.PortText.has_value() == Options.PortNumber.has_value(), "port text and number");
  if (Options.PortText) {
    Require(PortNumberFromText(*Options.PortText) == *Options.PortNumber,
            "--port converts as the port box does");
  }
  if (Platform == TPlatform::Windows) {
    Require(!Options.Virtual && !Options.DevicePath && !Options.LinkPath,
            "no pseudo-terminal options on Windows");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const TPlatform Platform = (Data[0] & 1) != 0 ? TPlatform::Windows : TPlatform::Posix;
  std::vector<std::string> Arguments;
  const std::string_view Rest(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  if (!Rest.empty()) {
    size_t Start = 0;
    for (;;) {
      const size_t End = Rest.find('\0', Start);
      Arguments.emplace_back(Rest.substr(Start, End - Start));
      if (End == std::string_view::npos) break;
      Start = End + 1;
    }
  }

  const TCommandLine Line = ParseCommandLine(Arguments, Platform);
  if (!Line.Run) {
    CheckStop(Line);
    return 0;
  }
  CheckRun(Line.Options, Platform);
  const TCommandLine Joined = ParseCommandLine(JoinedValues(Arguments), Platform);
  Require(Joined.Run && SameOptions(Line.Options, Joined.Options),
          "--opt value and --opt=value give the same options");
  return 0;
}
