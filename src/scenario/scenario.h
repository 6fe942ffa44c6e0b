// A scenario: what the emulated receiver sends and answers over one
// connection, read from a TOML file and checked whole before anything plays.
// TScenario{} is the recorded receiver; the empty file plays the same, under
// its file's name.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scenario/fault_timeline.h"
#include "scenario/line_capacity.h"
#include "scenario/nmea_output.h"
#include "scenario/route.h"
#include "scenario/sky_config.h"

enum class TStreamOrder {
  Random,    // the receiver's own draws pick each message
  Sequence,  // first to last, then again
};

// The 16 recorded fixes; in sequence order from the earliest recorded
// (191137.699) to the latest.
struct TRecordedStream {
  TStreamOrder Order = TStreamOrder::Random;
};

// The user's own messages.
struct TPairsStream {
  TStreamOrder Order = TStreamOrder::Random;
  std::vector<std::string> Messages;  // 1 to MaxPairs, each its sentences with "*hh" and CR LF
};

// A log, cut into epochs.
struct TReplayStream {
  std::filesystem::path File;       // as found from the scenario's folder
  bool Loop = true;                 // false: the stream ends after the last epoch
  std::vector<std::string> Epochs;  // at least one, each sentences with CR LF
};

struct TRouteStream {
  TRoute Route;
  // [sky]: the satellites, DOPs and fix quality come from orbits; nothing:
  // the route's fixed satellite count and HDOP.
  std::optional<TSkyConfig> Sky;
};

using TStreamSource = std::variant<TRecordedStream, TPairsStream, TReplayStream, TRouteStream>;

inline constexpr std::size_t MaxPairs = 4096;

// A query answered otherwise than by the built-in table, or a query added.
struct TReplyRule {
  std::string Query;  // compared as the built-in queries are: "$" first, no "*"
  std::string Reply;  // the bytes sent, with "*hh" and CR LF; empty: not answered
};

struct TScenario {
  std::string Name;  // for the log entry at the connect; none without a name
  TStreamSource Stream = TRecordedStream{};
  // Set by interval_ms; a source other than the recorded fixes plays on a
  // grid of the default interval without it.
  std::optional<std::chrono::milliseconds> Interval;
  std::vector<TReplyRule> Replies;
  std::chrono::milliseconds ReplyDelay{0};
  std::vector<TFault> Faults;  // in the order of the file
  // [output]: a route's sentences; nothing is the default output, GGA and
  // RMC in the layout of the recorded fixes.
  std::optional<TOutputFormat> Output;
  TLineSettings Line{};  // [line]
  // "FILE:LINE:COLUMN: ..." when the output needs more bytes a second than
  // the line carries: a run that plays the scenario on a serial line (a port,
  // a virtual port, a paced TCP client) refuses it before anything starts;
  // network endpoints have no such limit.
  std::optional<std::string> LineOverload;
};

inline constexpr std::chrono::milliseconds DefaultMessageInterval{1000};

// The scenario, or Error: one message "FILE:LINE:COLUMN: what is wrong" (only
// "FILE: what is wrong" where no place in the file is to blame).
struct TScenarioLoad {
  std::shared_ptr<const TScenario> Scenario;  // nullptr on error
  std::string Error;

  explicit operator bool() const { return Scenario != nullptr; }
};

// Refused: a missing or unreadable file, one over 16 MiB, text that is not
// UTF-8, TOML syntax errors, unknown keys at any level, values of the wrong
// type or out of range, and a replay log or an almanac that cannot be read (their
// own errors name their file and line).
TScenarioLoad LoadScenarioFile(const std::filesystem::path& File);

// The same for text already read. File names the scenario in messages, gives
// the default name and the folder a replay log is found from.
TScenarioLoad ParseScenarioText(std::string_view Text, const std::filesystem::path& File);
