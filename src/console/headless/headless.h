// The program without a window: one receiver session per endpoint of the
// command line, all on one event loop, no window system at all. Each log entry
// goes to standard output as one line; with several endpoints each line
// names its endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/session/endpoint_factory.h"
#include "loop/event_loop.h"
#include "scenario/scenario.h"

class TReceiverSession;
class TTranscript;

struct THeadlessSettings {
  bool Reconnect = true;         // take a lost port up again once a second, rather than end
  std::optional<uint32_t> Seed;  // endpoint i is seeded with Seed + i
  TTranscript* Transcript = nullptr;
  std::shared_ptr<const TScenario> Scenario;  // played by every endpoint; nullptr: none
};

class THeadlessRun {
 public:
  THeadlessRun(TEventLoop& Loop, std::vector<TMadeEndpoint> Endpoints,
               const THeadlessSettings& Settings);
  ~THeadlessRun();
  THeadlessRun(const THeadlessRun&) = delete;
  THeadlessRun& operator=(const THeadlessRun&) = delete;

  // Connects every receiver in command-line order, then handles events until
  // a stop request (exit status 0) or, without Reconnect, the loss of a port
  // (1). An endpoint that does not open at start gives 1 at once, and
  // nothing runs.
  int Run();
  // Ends Run once the event under way has been handled.
  void Stop(int ExitStatus);

  // Each endpoint's session and name, in command-line order.
  struct TNamedSession {
    TReceiverSession* Session;
    std::string Name;
  };
  std::vector<TNamedSession> Sessions() const;

  class TEndpointRun;

 private:
  TEventLoop& FLoop;
  std::vector<std::unique_ptr<TEndpointRun>> FRuns;
  int FExitStatus = 0;
};

// The whole run without a window, from its options: exit status.
int RunHeadless(const struct TOptions& Options);

// Writes Entry, each byte as the window shows it, in UTF-8, as one line to
// standard output, and flushes it.
void WriteLogLine(const std::string& Entry);
