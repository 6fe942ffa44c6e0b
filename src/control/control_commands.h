// What a control request does: one response for each line, worked out
// against the receivers through the interfaces below, so that the handling
// is tested and fuzzed without a loop or a socket. Every change made writes a
// stamped log entry on each receiver it changed ("Control: ...") with a
// transcript record of kind "control".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_request.h"
#include "scenario/scenario.h"

// What a status request reports of one receiver.
struct TControlStatus {
  bool Connected = false;           // streaming (a lost endpoint included)
  bool Open = false;                // the endpoint is open
  std::optional<uint64_t> Clients;  // a TCP endpoint's clients
  std::optional<uint32_t> Seed;
  std::string Scenario;  // "" for the recorded receiver without a scenario
  bool Paused = false;
  std::vector<std::string> Faults;  // the kinds in force
  std::string LatestMessage;        // the stream message sent last
  uint64_t Messages = 0;
  uint64_t Replies = 0;
  uint64_t Unanswered = 0;
  uint64_t Dropped = 0;
  uint64_t Stalls = 0;
};

// One receiver, by its endpoint's name; every call on the loop's thread.
class TControlTarget {
 public:
  virtual ~TControlTarget() = default;
  virtual std::string Name() const = 0;
  virtual TControlStatus Status() const = 0;
  virtual void StartFault(TFaultKind Kind, std::optional<std::chrono::milliseconds> For) = 0;
  virtual void EndFault(TFaultKind Kind) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // "" when Move takes effect, else why not.
  virtual std::string CannotMove() const = 0;
  virtual void Move(const TMoveOrder& Order) = 0;
  virtual void ChangeReply(const TReplyOrder& Order) = 0;
  // The scenario takes over at the receiver's next message.
  virtual void PlayScenario(std::shared_ptr<const TScenario> Scenario) = 0;
  // The stamped log entry Text and a transcript record of kind "control".
  virtual void ControlEntry(const std::string& Command, const std::string& Text) = 0;
};

// The receivers of the program.
class TControlHost {
 public:
  virtual ~TControlHost() = default;
  // In the order of the command line.
  virtual std::vector<TControlTarget*> Targets() = 0;
  virtual TScenarioLoad LoadScenario(const std::string& File) { return LoadScenarioFile(File); }
};

struct TControlOutcome {
  std::string Response;  // one line, without its line end
  // The connection watches the log from now on: the entries of these
  // endpoints (empty: all).
  bool Watch = false;
  std::vector<std::string> WatchEndpoints;
  // The program is to stop once the response has gone out.
  bool Stop = false;
};

TControlOutcome HandleControlLine(std::string_view Line, TControlHost& Host);
