/*
 * Turns one control line into a checked TControlRequest or an error message, and builds the JSON
 * response and event lines. ParseControlRequest parses the JSON and takes the id first, so that a
 * later failure can still be answered with it. It then finds the command in the rule table and
 * lets ReadFields reject unknown keys before the readers for each command check types and ranges.
 * Every check reports through Fail, which throws ERequestError; ParseControlRequest catches it and
 * sets Parsed.Error, so a request that fails any check is never returned in part.
 */
#include "control/control_request.h"

#include <array>
#include <cmath>
#include <utility>

#include "scenario/nmea_sentence.h"

namespace {

using json = TJson;

// One command: its name as sent in "cmd", its enum value and the extra keys it accepts; ReadFields
// refuses any other key.
struct TCommandRule {
  std::string_view Name;
  TControlCommand Command;
  std::vector<std::string_view> Fields;  // besides "cmd", "id" and (but for stop) "endpoint"
};

// Built once on first use; the order here is the order in which CommandList names the commands in
// error messages.
const std::array<TCommandRule, 10>& CommandRules() {
  static const std::array<TCommandRule, 10> Rules = {{
      {"status", TControlCommand::Status, {}},
      {"fault", TControlCommand::Fault, {"start", "end", "for_s"}},
      {"pause", TControlCommand::Pause, {}},
      {"resume", TControlCommand::Resume, {}},
      {"move", TControlCommand::Move, {"lat", "lon", "alt", "speed_knots", "course_deg"}},
      {"reply", TControlCommand::Reply, {"query", "reply", "delay_ms"}},
      {"scenario", TControlCommand::Scenario, {"file"}},
      {"mark", TControlCommand::Mark, {"text"}},
      {"watch", TControlCommand::Watch, {}},
      {"stop", TControlCommand::Stop, {}},
  }};
  return Rules;
}

// Joins the names as "status, fault, pause, ..." for messages that tell what "cmd" may be.
std::string CommandList() {
  std::string List;
  for (const TCommandRule& Rule : CommandRules()) {
    if (!List.empty()) List += ", ";
    List += Rule.Name;
  }
  return List;
}

// A failed check: the message goes into the error response.
struct ERequestError {
  std::string Message;
};

[[noreturn]] void Fail(std::string Message) {
  throw ERequestError{std::move(Message)};
}

std::string Quoted(std::string_view Text) {
  // Dumped as a JSON string, so a name echoed in a message is quoted and escaped; bytes that are
  // not UTF-8 become U+FFFD instead of making dump throw.
  return json(std::string(Text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string FieldName(std::string_view Name) {
  return "field " + Quoted(Name);
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string ParseErrorText(const char* What) {
  // The prefix up to and including the first "] " is dropped, so "[json.exception.parse_error.101]
  // parse error ..." becomes "parse error ..."; text without a leading "[" is kept whole.
  std::string_view Text(What);
  if (!Text.empty() && Text.front() == '[') {
    const std::size_t End = Text.find("] ");
    if (End != std::string_view::npos) Text.remove_prefix(End + 2);
  }
  return "malformed JSON: " + std::string(Text);
}

const json* Field(const json& Object, std::string_view Name) {
  // Absence gives nullptr, not an exception, so callers can tell a missing key from one whose
  // value is null (a null "reply" means restore).
  const auto Found = Object.find(std::string(Name));
  return Found == Object.end() ? nullptr : &*Found;
}

double NumberField(const json& Value, std::string_view Name, double Low, double High,
                   bool HighIncluded = true) {
  // The range text is built before the checks, so a value that is not a number and one outside the
  // range get the same message.
  const std::string Range = "a number from " + json(Low).dump() + " to " + json(High).dump() +
                            (HighIncluded ? "" : " (not included)");
  if (!Value.is_number()) Fail(FieldName(Name) + " must be " + Range);
  const double Number = Value.get<double>();
  // isfinite refuses a number too large for a double; with HighIncluded false the top is refused,
  // so course_deg 360 fails while 359.9 passes.
  if (!std::isfinite(Number) || Number < Low || Number > High || (!HighIncluded && Number == High))
    Fail(FieldName(Name) + " must be " + Range);
  return Number;
}

const std::string& StringField(const json& Value, std::string_view Name) {
  if (!Value.is_string()) Fail(FieldName(Name) + " must be a string");
  // Returns a reference into Value, valid only while the parsed object lives; callers copy it into
  // the request.
  return Value.get_ref<const std::string&>();
}

// A single string becomes a list of one name and an empty array is refused, so Endpoints, when
// set, holds at least one name; duplicate names are not checked.
std::vector<std::string> EndpointField(const json& Value) {
  std::vector<std::string> Names;
  if (Value.is_string()) {
    Names.push_back(Value.get<std::string>());
  } else if (Value.is_array() && !Value.empty()) {
    for (const json& Item : Value) {
      if (!Item.is_string()) Fail("field \"endpoint\" must be a name or a list of names");
      Names.push_back(Item.get<std::string>());
    }
  } else {
    Fail("field \"endpoint\" must be a name or a non-empty list of names");
  }
  return Names;
}

TFaultKind FaultKindField(const json& Value, std::string_view Name) {
  const std::string_view Kinds = "\"silence\", \"no-fix\", \"bad-checksum\" or \"no-replies\"";
  if (!Value.is_string()) Fail(FieldName(Name) + " must be " + std::string(Kinds));
  const std::optional<TFaultKind> Kind = FaultKindNamed(Value.get_ref<const std::string&>());
  if (!Kind) Fail(FieldName(Name) + " must be " + std::string(Kinds));
  return *Kind;
}

void ReadFault(const json& Object, TControlRequest& Request) {
  const json* Start = Field(Object, "start");
  const json* End = Field(Object, "end");
  // Both present and both absent fail the same test, because the two nullptr checks then compare
  // equal.
  if ((Start == nullptr) == (End == nullptr))
    Fail("fault takes one of the fields \"start\" and \"end\"");
  if (Start != nullptr) Request.FaultStart = FaultKindField(*Start, "start");
  if (End != nullptr) Request.FaultEnd = FaultKindField(*End, "end");
  if (const json* For = Field(Object, "for_s")) {
    if (End != nullptr) Fail("field \"for_s\" goes with \"start\" only");
    const double Seconds = NumberField(*For, "for_s", 0.001, 100'000'000);
    // Seconds become whole milliseconds, rounded to nearest: 1.5 gives 1500 ms, and the floor of
    // 0.001 gives 1 ms.
    Request.FaultFor = std::chrono::milliseconds(std::llround(Seconds * 1000));
  }
}

void ReadMove(const json& Object, TControlRequest& Request) {
  TMoveOrder& Move = Request.Move;
  if (const json* Value = Field(Object, "lat"))
    Move.LatitudeDeg = NumberField(*Value, "lat", -90, 90);
  if (const json* Value = Field(Object, "lon"))
    Move.LongitudeDeg = NumberField(*Value, "lon", -180, 180);
  if (const json* Value = Field(Object, "alt"))
    Move.AltitudeM = NumberField(*Value, "alt", -9999.9, 99999.9);
  if (const json* Value = Field(Object, "speed_knots"))
    Move.SpeedKnots = NumberField(*Value, "speed_knots", 0, 999.9);
  if (const json* Value = Field(Object, "course_deg"))
    Move.CourseDeg = NumberField(*Value, "course_deg", 0, 360, false);
  // lat and lon come as a pair, alt needs them, and a move must set at least one of position,
  // speed or course, so an empty move is refused.
  if (Move.LatitudeDeg.has_value() != Move.LongitudeDeg.has_value())
    Fail("fields \"lat\" and \"lon\" go together");
  if (Move.AltitudeM && !Move.LatitudeDeg) Fail("field \"alt\" goes with \"lat\" and \"lon\"");
  if (!Move.LatitudeDeg && !Move.SpeedKnots && !Move.CourseDeg)
    Fail("move takes \"lat\" and \"lon\" (and \"alt\"), \"speed_knots\", \"course_deg\", or both");
}

// A query is compared as the built-in ones: "$" first, no "*"; a reply is a
// sentence as a scenario's [replies] takes it.
void ReadReply(const json& Object, TControlRequest& Request) {
  TReplyOrder& Reply = Request.Reply;
  const json* Query = Field(Object, "query");
  if (Query == nullptr) Fail("reply needs the field \"query\"");
  Reply.Query = StringField(*Query, "query");
  // At least two bytes with "$" first refuses a lone "$"; the length is capped at
  // MaxSentenceBytes.
  if (Reply.Query.size() < 2 || Reply.Query.front() != '$' ||
      Reply.Query.find('*') != std::string::npos || Reply.Query.size() > MaxSentenceBytes)
    Fail("field \"query\" must be a query as received, \"$\" first and without \"*\"");
  const json* Text = Field(Object, "reply");
  const json* Delay = Field(Object, "delay_ms");
  if (Text == nullptr && Delay == nullptr)
    Fail(
        "reply takes \"reply\" (a sentence, \"\" for none, null for the scenario's own), "
        "\"delay_ms\", or both");
  if (Text != nullptr) {
    // null restores the scenario's own reply; "" stores an empty reply (none) and skips the
    // sentence check; other text must pass SentenceFault and is then passed through WireSentence.
    if (Text->is_null()) {
      Reply.Restore = true;
    } else {
      const std::string& Sentence = StringField(*Text, "reply");
      if (!Sentence.empty()) {
        if (const std::optional<TSentenceFault> Fault = SentenceFault(Sentence))
          Fail("field \"reply\": " + Fault->What + " (at byte " + std::to_string(Fault->Offset) +
               ")");
      }
      Reply.Reply = Sentence.empty() ? std::string() : WireSentence(Sentence);
    }
  }
  if (Delay != nullptr) {
    // is_number_integer refuses a number written with a fraction, such as 100.5, before the range
    // check reads it.
    if (!Delay->is_number_integer() || Delay->get<int64_t>() < 0 || Delay->get<int64_t>() > 10000)
      Fail("field \"delay_ms\" must be an integer from 0 to 10000");
    Reply.Delay = std::chrono::milliseconds(Delay->get<int64_t>());
  }
}

void ReadMark(const json& Object, TControlRequest& Request) {
  const json* Text = Field(Object, "text");
  if (Text == nullptr) Fail("mark needs the field \"text\"");
  Request.Text = StringField(*Text, "text");
  // The limit counts bytes, not characters; bytes below 0x20 and DEL are refused so that the text
  // stays on one line.
  if (Request.Text.empty() || Request.Text.size() > MaxMarkBytes)
    Fail("field \"text\" must be 1 to " + std::to_string(MaxMarkBytes) + " bytes");
  for (const unsigned char Byte : Request.Text) {
    if (Byte < 0x20 || Byte == 0x7F)
      Fail("field \"text\" must be one line without control characters");
  }
}

void ReadFields(const json& Object, const TCommandRule& Rule, TControlRequest& Request) {
  // Every key is checked before any value is read, so a request with one bad key is refused whole;
  // "endpoint" counts as unknown only for stop.
  for (const auto& [Key, Value] : Object.items()) {
    if (Key == "cmd" || Key == "id" || (Key == "endpoint" && Rule.Command != TControlCommand::Stop))
      continue;
    bool Known = false;
    for (const std::string_view Name : Rule.Fields) Known = Known || Key == Name;
    if (!Known) Fail("unknown field " + Quoted(Key) + " for " + Quoted(Rule.Name));
  }
  if (const json* Endpoint = Field(Object, "endpoint"))
    Request.Endpoints = EndpointField(*Endpoint);
  // Commands with no fields of their own reach default and leave the request as set by
  // ParseControlRequest.
  switch (Rule.Command) {
    case TControlCommand::Fault:
      ReadFault(Object, Request);
      break;
    case TControlCommand::Move:
      ReadMove(Object, Request);
      break;
    case TControlCommand::Reply:
      ReadReply(Object, Request);
      break;
    case TControlCommand::Scenario: {
      const json* File = Field(Object, "file");
      if (File == nullptr) Fail("scenario needs the field \"file\"");
      Request.File = StringField(*File, "file");
      if (Request.File.empty()) Fail("field \"file\" must name a file");
      break;
    }
    case TControlCommand::Mark:
      ReadMark(Object, Request);
      break;
    default:
      break;
  }
}

}  // namespace

TParsedRequest ParseControlRequest(std::string_view Line) {
  TParsedRequest Parsed;
  json Object;
  try {
    Object = json::parse(Line);
  } catch (const json::exception& Error) {
    Parsed.Error = ParseErrorText(Error.what());
    return Parsed;
  }
  // A scalar or an array is valid JSON but not a request.
  if (!Object.is_object()) {
    Parsed.Error = "a request is one JSON object";
    return Parsed;
  }
  // Any id that can be sent back as it came; an object or an array would
  // make a response as large as the request.
  if (const json* Id = Field(Object, "id")) {
    if (!Id->is_string() && !Id->is_number() && !Id->is_null()) {
      Parsed.Error = "field \"id\" must be a string, a number or null";
      return Parsed;
    }
    // Set before "cmd" is checked, so an error about the command still carries the id; an id of
    // the wrong type leaves Parsed.Id null.
    Parsed.Id = *Id;
  }
  try {
    const json* Cmd = Field(Object, "cmd");
    if (Cmd == nullptr) Fail("a request needs the field \"cmd\" (" + CommandList() + ")");
    const std::string& Name = StringField(*Cmd, "cmd");
    const TCommandRule* Rule = nullptr;
    // Names in the table are distinct, so at most one rule matches.
    for (const TCommandRule& Each : CommandRules()) {
      if (Each.Name == Name) Rule = &Each;
    }
    if (Rule == nullptr) Fail("unknown command " + Quoted(Name) + " (" + CommandList() + ")");
    TControlRequest Request;
    Request.Id = Parsed.Id;
    Request.Command = Rule->Command;
    Request.Name = Name;
    ReadFields(Object, *Rule, Request);
    Parsed.Request = std::move(Request);
  } catch (const ERequestError& Error) {
    Parsed.Error = Error.Message;
  }
  return Parsed;
}

namespace {

std::string Dumped(const json& Object) {
  // Every response and event uses the replace handler, so an echoed string with invalid UTF-8
  // cannot make dump throw.
  return Object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string OkResponse(const json& Id, const json& Result) {
  json Response = json::object();
  Response["id"] = Id;
  Response["ok"] = true;
  Response["result"] = Result;
  return Dumped(Response);
}

std::string ErrorResponse(const json& Id, const std::string& Error) {
  json Response = json::object();
  Response["id"] = Id;
  Response["ok"] = false;
  Response["error"] = Error;
  return Dumped(Response);
}

std::string OverlongLineResponse() {
  // The id is null because an overlong line is never parsed.
  return ErrorResponse(nullptr, "line longer than " + std::to_string(MaxControlLineBytes) +
                                    " bytes; it was skipped up to its end");
}

std::string EntryEvent(const std::string& Endpoint, const std::string& Text) {
  json Event = json::object();
  Event["event"] = "entry";
  Event["endpoint"] = Endpoint;
  Event["text"] = Text;
  return Dumped(Event);
}
