// Any request line: exactly one response, one line of JSON with "id" and
// "ok" and either "result" or an "error" text, never a crash; a refused
// request changes no receiver, and the program is only told to stop by a
// stop that succeeded.
//
// The receivers are two that record what they are told: one plays a route,
// one is connected; the line is handled as the server hands it on (no line
// end, at most the line bound); a scenario file is not read but made up from
// its name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "../control/fake_control_host.h"
#include "control/control_commands.h"

namespace {

void Require(bool Holds, const char* What) {
  if (Holds) return;
  std::cerr << "broken: " << What << "\n";
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Line(reinterpret_cast<const char*>(Data), Size);
  if (Line.size() > MaxControlLineBytes || Line.find('\n') != std::string_view::npos) return 0;
  TFakeHost Host;
  TFakeTarget& Route = Host.Add("/tmp/gnss0");
  Route.Current.Connected = true;
  TFakeTarget& Recorded = Host.Add("COM3", false);
  Recorded.Current.LatestMessage = std::string(Line);  // whatever the stream sent last
  // No file is read: a named file is one scenario text or another.
  Host.Loader = [](const std::string& File) {
    return ParseScenarioText(File.size() % 2 == 0 ? "name = \"even\"\n" : "[stream]\nsource = 1\n",
                             File);
  };
  const TControlOutcome Outcome = HandleControlLine(Line, Host);

  Require(!Outcome.Response.empty() && Outcome.Response.find('\n') == std::string::npos,
          "one response line");
  TJson Response;
  try {
    Response = TJson::parse(Outcome.Response);
  } catch (const TJson::exception&) {
    Require(false, "the response is JSON");
  }
  Require(Response.is_object() && Response.contains("id") && Response.contains("ok") &&
              Response["ok"].is_boolean(),
          "a response has its id and ok");
  const bool Ok = Response["ok"].get<bool>();
  Require(Ok ? Response.contains("result") && !Response.contains("error")
             : Response["error"].is_string() && !Response.contains("result"),
          "ok with a result, or an error text");
  if (!Ok) {
    Require(Route.Calls.empty() && Recorded.Calls.empty(), "a refused request changes nothing");
    Require(Route.Entries.empty() && Recorded.Entries.empty(), "a refused request logs nothing");
    Require(!Outcome.Stop && !Outcome.Watch, "a refused request neither stops nor watches");
  }
  Require(Recorded.Moves.empty(), "a receiver that plays no route is never moved");
  return 0;
}
