// The control client's command line, "control ADDRESS CMD [KEY=VALUE]...",
// turned into the one request it sends; and what a line that comes back is.
// A pure function of the argument vector, free of any socket, so that every
// argument error is answered before anything is connected.
#pragma once

#include <string>
#include <vector>

#include "console/cli/command_line.h"
#include "control/control_address.h"

inline constexpr const char* ControlCommandName = "control";

struct TControlCall {
  TControlAddress Address;  // as --control takes it
  std::string AddressText;  // as given, for messages
  std::string Command;      // CMD
  std::string RequestLine;  // the request, one JSON object, without its line end
  std::string IdJson;       // the request's "id", as JSON text
  bool Watch = false;       // events follow the response
};

// Either Call is to be made, or the client ends at once with ExitStatus after
// writing Output to standard output (help) and ErrorOutput to standard error.
struct TControlCommandLine {
  bool Run = true;
  TControlCall Call;
  int ExitStatus = ExitClean;
  std::string Output;
  std::string ErrorOutput;
};

// Arguments are those after "control".
TControlCommandLine ParseControlCommandLine(const std::vector<std::string>& Arguments,
                                            TPlatform Platform = HostPlatform);

std::string ControlHelpText(TPlatform Platform = HostPlatform);

// What one line from the channel is: an event, a response (with its "ok"
// and its "id" as JSON text), or neither (not a JSON object).
struct TControlLine {
  enum class TKind { Event, Response, Garbled };
  TKind Kind = TKind::Garbled;
  bool Ok = false;
  std::string IdJson;
};

TControlLine ClassifyControlLine(const std::string& Line);
