/*
 * Turns the control client's arguments into one JSON request line, and sorts each line that comes
 * back. ParseControlCommandLine checks ADDRESS, then CMD, then each KEY=VALUE in order. It stops
 * at the first error with a usage message and a bad-arguments status. On success it fills the call
 * with the request text and its id as JSON text, the same form ClassifyControlLine gives a
 * response's id.
 */
#include "console/control_client/control_command_line.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace {

using nlohmann::json;

// The client's own id for its one request, unless the command line gives one.
constexpr int OwnId = 1;

// The result does not run: it has a bad-arguments status and a message naming the program and
// subcommand, followed by a pointer to --help.
TControlCommandLine Failure(const std::string& Message) {
  TControlCommandLine Result;
  Result.Run = false;
  Result.ExitStatus = ExitBadArguments;
  Result.ErrorOutput = std::string(ProgramName) + " " + ControlCommandName + ": " + Message +
                       "\nTry '" + ProgramName + " " + ControlCommandName +
                       " --help' for more information.\n";
  return Result;
}

std::string Quoted(std::string_view Text) {
  std::string Result = "'";
  Result += Text;
  Result += "'";
  return Result;
}

// The address as --control takes it: the same rules, the same messages.
bool TakeAddress(const std::string& Text, TPlatform Platform, TControlAddress& Address,
                 std::string& Error) {
  // The parser's own message is kept, with the ADDRESS text as given put in front of it.
  if (!ParseControlAddress(Text, Address, Error)) {
    Error = "ADDRESS " + Quoted(Text) + ": " + Error;
    return false;
  }
  // Refused here, so the error comes from the command line and not from a later connect.
  if (Address.IsUnix && Platform == TPlatform::Windows) {
    Error = "a control channel on Windows is TCP only: ADDRESS is [HOST:]PORT, not " + Quoted(Text);
    return false;
  }
  return true;
}

// A VALUE that is one whole JSON text is sent as that; anything else as the
// string it is.
json FieldValue(const std::string& Value) {
  // Parsed without exceptions. For example, 5 is sent as the number 5, "x" in quotes as the string
  // x, and no-fix fails to parse and goes as the string no-fix. An empty VALUE also fails to
  // parse, so it is sent as "".
  json Parsed = json::parse(Value, nullptr, false);
  if (Parsed.is_discarded()) return Value;
  return Parsed;
}

}  // namespace

TControlCommandLine ParseControlCommandLine(const std::vector<std::string>& Arguments,
                                            TPlatform Platform) {
  std::vector<std::string> Positional;
  // --help is looked for before anything else, so it wins wherever it stands, even after a bad
  // argument.
  for (const std::string& Argument : Arguments) {
    if (Argument == "--help") {
      TControlCommandLine Result;
      Result.Run = false;
      Result.Output = ControlHelpText(Platform);
      return Result;
    }
  }
  if (Arguments.empty()) return Failure("missing ADDRESS and CMD");
  // Options come before ADDRESS only; --help is the one there is.
  if (Arguments[0].size() > 1 && Arguments[0][0] == '-')
    return Failure("unknown option " + Quoted(Arguments[0]));
  TControlCommandLine Result;
  TControlCall& Call = Result.Call;
  std::string Error;
  // ADDRESS is checked before CMD is looked for, so "control bad" reports the address rather than
  // the missing CMD.
  if (!TakeAddress(Arguments[0], Platform, Call.Address, Error)) return Failure(Error);
  Call.AddressText = Arguments[0];
  if (Arguments.size() < 2) return Failure("missing CMD after ADDRESS");
  Call.Command = Arguments[1];
  // CMD must be a bare name. An empty one is refused, as is one with '=' (a KEY=VALUE in its
  // place) or one starting with '-'.
  if (Call.Command.empty() || Call.Command.find('=') != std::string::npos || Call.Command[0] == '-')
    return Failure("CMD is a command's name (status, fault, watch, ...), not " +
                   Quoted(Call.Command));
  json Request = json::object();
  Request["cmd"] = Call.Command;
  for (size_t Index = 2; Index < Arguments.size(); ++Index) {
    const std::string& Argument = Arguments[Index];
    const size_t Equals = Argument.find('=');
    // Equals at 0 means an empty KEY, as in =5. An empty VALUE, as in KEY=, is allowed.
    if (Equals == std::string::npos || Equals == 0)
      return Failure("expected KEY=VALUE, not " + Quoted(Argument));
    const std::string Key = Argument.substr(0, Equals);
    // cmd is already in the request, so this gives it a clearer message than the duplicate check
    // below would.
    if (Key == "cmd") return Failure("the command is CMD, not a cmd=VALUE");
    if (Request.contains(Key)) return Failure("field " + Quoted(Key) + " given twice");
    Request[Key] = FieldValue(Argument.substr(Equals + 1));
  }
  // An id from the command line keeps its JSON value, so id=7 is the number 7 and id=a the string
  // "a".
  if (!Request.contains("id")) Request["id"] = OwnId;
  Call.Watch = Call.Command == "watch";
  try {
    // Both dumps are in the try, since either can throw on text that is not UTF-8. By now id
    // exists, so operator[] inserts nothing.
    Call.RequestLine = Request.dump();
    Call.IdJson = Request["id"].dump();
  } catch (const json::exception&) {
    // A byte sequence that is not UTF-8 has no place in a JSON text.
    return Failure("the arguments are not UTF-8 text");
  }
  return Result;
}

TControlLine ClassifyControlLine(const std::string& Line) {
  TControlLine Result;
  // Text that is not JSON, or JSON that is not an object, keeps the default Garbled kind.
  const json Parsed = json::parse(Line, nullptr, false);
  if (Parsed.is_discarded() || !Parsed.is_object()) return Result;
  // Any object with an event key is an event, whatever else it holds.
  if (Parsed.contains("event")) {
    Result.Kind = TControlLine::TKind::Event;
    return Result;
  }
  Result.Kind = TControlLine::TKind::Response;
  const auto Ok = Parsed.find("ok");
  // Only a real boolean true counts as ok; the string "true" or the number 1 does not.
  Result.Ok = Ok != Parsed.end() && Ok->is_boolean() && Ok->get<bool>();
  const auto Id = Parsed.find("id");
  // With no id, IdJson stays empty, which never equals a call's IdJson, since that one is always
  // dumped JSON.
  if (Id != Parsed.end()) Result.IdJson = Id->dump();
  return Result;
}

// The ADDRESS text and the last example differ by platform; unix:PATH appears only in the POSIX
// text.
std::string ControlHelpText(TPlatform Platform) {
  const bool Posix = Platform == TPlatform::Posix;
  std::string Text =
      "Usage: gnss-emulator control ADDRESS CMD [KEY=VALUE]...\n"
      "Sends one request to the control channel of a running gnss-emulator (one\n"
      "started with --control) and prints its response, one JSON object a line.\n"
      "\n"
      "  ADDRESS     [HOST:]PORT of a TCP control channel, HOST a loopback address,\n"
      "              IPv6 in brackets (default 127.0.0.1)" +
      std::string(Posix ? ", or\n              unix:PATH of a socket file\n" : "\n") +
      "  CMD         the command: status, fault, pause, resume, move, reply,\n"
      "              scenario, mark, watch or stop\n"
      "  KEY=VALUE   a field of the request: a VALUE that is JSON (a number, true,\n"
      "              false, null, a \"quoted string\", an [array] or an {object}) is\n"
      "              sent as that, any other VALUE as a string; KEY= sends \"\"\n"
      "  --help      show this help and exit\n"
      "\n"
      "The request is {\"cmd\": CMD, the fields, \"id\": 1}, unless id=VALUE gives\n"
      "its id. With watch, the response is followed by each event line until the\n"
      "client is interrupted (Ctrl+C, SIGINT or SIGTERM) or the program closes\n"
      "the channel.\n"
      "Exit status: 0 for a response with \"ok\": true (and a watch that ends);\n"
      "1 for an error response, or when the channel cannot be reached or closes\n"
      "before its response; 2 for a bad command line.\n"
      "\n"
      "Examples:\n"
      "  gnss-emulator control 4500 status\n"
      "  gnss-emulator control 4500 fault start=no-fix for_s=10\n"
      "  gnss-emulator control 4500 reply 'query=$PTNLQVR,S' reply=\n"
      "  gnss-emulator control 4500 mark 'text=step 3: fix dropped'\n";
  if (Posix)
    Text += "  gnss-emulator control unix:/tmp/gnss-control watch\n";
  else
    Text += "  gnss-emulator control [::1]:4500 watch\n";
  return Text;
}
