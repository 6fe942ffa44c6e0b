// A control channel request as read from its line: one JSON object with a
// "cmd", an optional "id" and the command's fields, checked whole (types,
// ranges, no unknown fields) before anything is done with it. Pure: no
// receiver, no socket.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Kept in the order written, so that a response reads "id", "ok", "result".
using TJson = nlohmann::ordered_json;

#include "scenario/fault_timeline.h"
#include "scenario/player_orders.h"

// The longest request line, without its line end.
inline constexpr std::size_t MaxControlLineBytes = 64 * 1024;
// The longest text of a mark.
inline constexpr std::size_t MaxMarkBytes = 1000;

enum class TControlCommand {
  Status,
  Fault,
  Pause,
  Resume,
  Move,
  Reply,
  Scenario,
  Mark,
  Watch,
  Stop
};

struct TControlRequest {
  TJson Id;  // null when the request has none
  TControlCommand Command = TControlCommand::Status;
  std::string Name;  // the command as sent
  // The endpoints named; nothing: every one.
  std::optional<std::vector<std::string>> Endpoints;
  // fault: start or end one kind, a start optionally for a time.
  std::optional<TFaultKind> FaultStart;
  std::optional<TFaultKind> FaultEnd;
  std::optional<std::chrono::milliseconds> FaultFor;
  TMoveOrder Move;
  TReplyOrder Reply;
  std::string File;  // scenario
  std::string Text;  // mark
};

// The request, or Error with the request's id when it had a usable one
// (null otherwise).
struct TParsedRequest {
  std::optional<TControlRequest> Request;
  TJson Id;
  std::string Error;
};

TParsedRequest ParseControlRequest(std::string_view Line);

// The response lines (without their line end): {"id":ID,"ok":true,"result":
// RESULT} and {"id":ID,"ok":false,"error":TEXT}; text that is not UTF-8 is
// sent with U+FFFD in place of the bad bytes.
std::string OkResponse(const TJson& Id, const TJson& Result);
std::string ErrorResponse(const TJson& Id, const std::string& Error);
// The answer to a line over MaxControlLineBytes.
std::string OverlongLineResponse();
// A line sent to a watching connection: {"event":"entry","endpoint":NAME,
// "text":ENTRY}.
std::string EntryEvent(const std::string& Endpoint, const std::string& Text);
