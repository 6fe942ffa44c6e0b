/*
 * Turns the argument vector into a TCommandLine in one left-to-right pass. Each argument must be a
 * long option found in OptionTable: flags go to SetFlag, and options with values go to TakeValue,
 * which checks them, stores them in TOptions and appends endpoints in the order given. After the
 * pass, CombinationError checks the rules that tie options to each other and to the platform. The
 * first error ends parsing and becomes a Failure result with ExitBadArguments; --help and
 * --version also stop it, with their text as Output. TEndpointOption::Name, HelpText and
 * VersionText build the texts shown to the user.
 */
#include "console/cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "console/cli/port_number.h"

namespace {

// Identifies each accepted option apart from its spelling; TakeValue and SetFlag switch on it,
// while Help and Version are handled in ParseCommandLine itself.
enum class TOptionId {
  Port,
  Device,
  Virtual,
  Link,
  Tcp,
  Udp,
  Connect,
  Headless,
  NoReconnect,
  Pace,
  Seed,
  Scenario,
  Transcript,
  Control,
  Help,
  Version
};

// One entry of the option table: TakesValue decides whether ParseCommandLine reads a value (after
// '=' or from the next argument) or rejects an '=' and treats the option as a flag.
struct TOptionRule {
  std::string_view Name;  // without the leading "--"
  TOptionId Id;
  bool TakesValue;
};

// Every option the parser accepts; names are compared exactly and case-sensitively, so an
// abbreviation such as --head or a spelling such as --Port is an unknown option.
constexpr TOptionRule OptionTable[] = {
    {"port", TOptionId::Port, true},
    {"device", TOptionId::Device, true},
    {"virtual", TOptionId::Virtual, false},
    {"link", TOptionId::Link, true},
    {"tcp", TOptionId::Tcp, true},
    {"udp", TOptionId::Udp, true},
    {"connect", TOptionId::Connect, false},
    {"headless", TOptionId::Headless, false},
    {"no-reconnect", TOptionId::NoReconnect, false},
    {"pace", TOptionId::Pace, false},
    {"seed", TOptionId::Seed, true},
    {"scenario", TOptionId::Scenario, true},
    {"transcript", TOptionId::Transcript, true},
    {"control", TOptionId::Control, true},
    {"help", TOptionId::Help, false},
    {"version", TOptionId::Version, false},
};

// Linear scan by exact name; null when nothing matches, which ParseCommandLine reports as an
// unknown option.
const TOptionRule* FindOption(std::string_view Name) {
  for (const TOptionRule& Rule : OptionTable) {
    if (Rule.Name == Name) return &Rule;
  }
  return nullptr;
}

// A result that stops the program with ExitBadArguments and an error text of the form
// "<ProgramName>: <Message>" plus a line pointing to --help; Output stays empty and Options keep
// their defaults.
TCommandLine Failure(const std::string& Message) {
  TCommandLine Result;
  Result.Run = false;
  Result.ExitStatus = ExitBadArguments;
  Result.ErrorOutput = std::string(ProgramName) + ": " + Message + "\nTry '" + ProgramName +
                       " --help' for more information.\n";
  return Result;
}

// Decimal digits only, 0 to 4294967295; leading zeros allowed.
std::optional<uint32_t> DecimalSeed(std::string_view Text) {
  if (Text.empty()) return std::nullopt;
  // Accumulated in 64 bits and checked after every digit, so the largest intermediate value is
  // 4294967295 * 10 + 9, which cannot wrap; "4294967296" fails at its last digit, while
  // "0004294967295" passes.
  uint64_t Value = 0;
  for (char Byte : Text) {
    // A sign, a space or any other byte rejects the whole text, so "+5" and " 5" are not seeds.
    if (Byte < '0' || Byte > '9') return std::nullopt;
    Value = Value * 10 + static_cast<uint64_t>(Byte - '0');
    if (Value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(Value);
}

// Built by appending: GCC 12 at -O3 takes an insert at the front of a
// temporary for an overlapping copy (-Wrestrict).
std::string Quoted(std::string_view Text) {
  // No escaping: a quote inside Text appears as it is.
  std::string Result = "'";
  Result += Text;
  Result += "'";
  return Result;
}

// Shared by the options whose value is only required to be non-empty: an empty value, as in
// "--scenario=", yields a message naming the option and What; otherwise Field is overwritten, so
// the last occurrence wins.
std::optional<std::string> TakeText(const char* Name, const char* What, const std::string& Value,
                                    std::optional<std::string>& Field) {
  if (Value.empty()) return std::string("option '--") + Name + "' expects " + What;
  Field = Value;
  return std::nullopt;
}

// True only for one or more ASCII digits; an empty text is not decimal, so an empty port or an
// empty IPv4 part fails.
bool IsDecimal(std::string_view Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(),
                                      [](char Byte) { return Byte >= '0' && Byte <= '9'; });
}

// Four decimal parts from 0 to 255, as in "127.0.0.1".
bool IsIPv4Literal(std::string_view Text) {
  int Parts = 0;
  while (true) {
    const size_t Dot = Text.find('.');
    const std::string_view Part = Text.substr(0, Dot);
    if (!IsDecimal(Part) || Part.size() > 3 || std::stoi(std::string(Part)) > 255) return false;
    ++Parts;
    if (Dot == std::string_view::npos) break;
    Text.remove_prefix(Dot + 1);
  }
  return Parts == 4;
}

// Up to eight groups of one to four hexadecimal digits, at most one "::" for
// the groups left out, and an IPv4 literal in the last two groups' place.
bool IsIPv6Literal(std::string_view Text) {
  // At most one "::" is allowed; the second search starts one byte past the first, so ":::" holds
  // two overlapping gaps and fails.
  const size_t Gap = Text.find("::");
  if (Gap != std::string_view::npos && Text.find("::", Gap + 1) != std::string_view::npos)
    return false;
  int Groups = 0;
  // Adds to Groups the groups on one side of the gap, an empty side adding none; only the last
  // group may contain a dot, and then it must be an IPv4 literal and counts as two groups.
  const auto CountGroups = [&Groups](std::string_view Side) {
    if (Side.empty()) return true;
    while (true) {
      const size_t Colon = Side.find(':');
      const std::string_view Group = Side.substr(0, Colon);
      if (Colon == std::string_view::npos && Group.find('.') != std::string_view::npos) {
        if (!IsIPv4Literal(Group)) return false;
        Groups += 2;
        return true;
      }
      // Each group is one to four hex digits in either case; an empty group, such as one left by a
      // lone leading or trailing colon, fails.
      if (Group.empty() || Group.size() > 4 ||
          !std::all_of(Group.begin(), Group.end(), [](char Byte) {
            return std::isxdigit(static_cast<unsigned char>(Byte)) != 0;
          }))
        return false;
      ++Groups;
      if (Colon == std::string_view::npos) return true;
      Side.remove_prefix(Colon + 1);
    }
  };
  if (Gap == std::string_view::npos) return CountGroups(Text) && Groups == 8;
  return CountGroups(Text.substr(0, Gap)) && CountGroups(Text.substr(Gap + 2)) && Groups < 8;
}

// "[HOST:]PORT" for --tcp (HOST 127.0.0.1 when left out), "HOST:PORT" for
// --udp; HOST an IPv4 literal or an IPv6 literal in brackets, PORT 1 to 65535.
std::optional<std::string> TakeNetworkEndpoint(bool Tcp, const std::string& Value,
                                               TOptions& Options) {
  const std::string Option = Tcp ? "'--tcp'" : "'--udp'";
  const std::string Expected =
      "option " + Option + " expects " + (Tcp ? "[HOST:]PORT" : "HOST:PORT") +
      ", HOST an IPv4 address or an IPv6 address in brackets and PORT 1 to 65535, not " +
      Quoted(Value);
  const size_t Colon = Value.rfind(':');
  if (!Tcp && Colon == std::string::npos) return Expected;
  std::string Host = Colon == std::string::npos ? "127.0.0.1" : Value.substr(0, Colon);
  const std::string PortText = Colon == std::string::npos ? Value : Value.substr(Colon + 1);
  // Brackets mark an IPv6 host and are removed before storing, so Host holds the bare literal; a
  // host without brackets must be IPv4, so a bare IPv6 address or a name such as localhost fails.
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') {
    Host = Host.substr(1, Host.size() - 2);
    if (!IsIPv6Literal(Host)) return Expected;
  } else if (!IsIPv4Literal(Host)) {
    return Expected;
  }
  // Limiting the port to five digits keeps std::stoi within int; "0" and "70000" then fail the
  // range check, while "08080" passes as 8080.
  if (!IsDecimal(PortText) || PortText.size() > 5) return Expected;
  const int Port = std::stoi(PortText);
  if (Port < 1 || Port > 65535) return Expected;
  // Only a value that passes every check adds an endpoint, appended after the earlier ones to keep
  // command-line order.
  TEndpointOption& Endpoint =
      Options.Endpoints.emplace_back(Tcp ? TEndpointKind::Tcp : TEndpointKind::Udp);
  Endpoint.Host = Host;
  Endpoint.NetworkPort = static_cast<uint16_t>(Port);
  return std::nullopt;
}

// Takes one option's value into Options; an error message when it is bad.
std::optional<std::string> TakeValue(TOptionId Id, const std::string& Value, TOptions& Options) {
  switch (Id) {
    case TOptionId::Port:
      // PortNumberFromText throws before either field is assigned, so a bad --port leaves both
      // unchanged. A later --port overwrites both fields, but each --port still adds its own
      // endpoint.
      try {
        Options.PortNumber = PortNumberFromText(Value);
        Options.PortText = Value;
      } catch (const EConvertError&) {
        return std::string("option '--port' expects an integer port number, not ") + Quoted(Value);
      }
      Options.Endpoints.push_back(TEndpointOption::Port(Value, *Options.PortNumber));
      return std::nullopt;
    case TOptionId::Tcp:
    case TOptionId::Udp:
      return TakeNetworkEndpoint(Id == TOptionId::Tcp, Value, Options);
    case TOptionId::Seed:
      // A later --seed replaces an earlier one.
      Options.Seed = DecimalSeed(Value);
      if (!Options.Seed) {
        return std::string("option '--seed' expects a decimal number from 0 to 4294967295, not ") +
               Quoted(Value);
      }
      return std::nullopt;
    // The path goes both to DevicePath, which CombinationError checks against the platform and
    // --headless, and to an endpoint of its own.
    case TOptionId::Device:
      if (auto Error = TakeText("device", "a device path", Value, Options.DevicePath)) return Error;
      Options.Endpoints.emplace_back(TEndpointKind::Device).Text = Value;
      return std::nullopt;
    case TOptionId::Link: {
      if (auto Error = TakeText("link", "a path", Value, Options.LinkPath)) return Error;
      // A --link belongs to the --virtual just before it.
      if (Options.Endpoints.empty() || Options.Endpoints.back().Kind != TEndpointKind::Virtual)
        return std::string("option '--link' needs '--virtual'");
      // Reached only when the newest endpoint is a --virtual. "--virtual --link a --virtual --link
      // b" gives each its own link, while "--virtual --port 3 --link a" fails, because the --port
      // endpoint comes last.
      std::optional<std::string>& Link = Options.Endpoints.back().LinkPath;
      if (Link) return std::string("option '--link' given twice for one '--virtual'");
      Link = Value;
      return std::nullopt;
    }
    case TOptionId::Scenario:
      return TakeText("scenario", "a file name", Value, Options.ScenarioPath);
    case TOptionId::Transcript:
      return TakeText("transcript", "a file name", Value, Options.TranscriptPath);
    case TOptionId::Control:
      // Only emptiness is checked here; the form of the address is left to the control channel,
      // apart from the unix: rule CombinationError applies on Windows.
      return TakeText("control", "[HOST:]PORT or unix:PATH", Value, Options.ControlAddress);
    // Options without a value never arrive here, because ParseCommandLine calls TakeValue only
    // when TakesValue is set.
    default:
      return std::nullopt;
  }
}

// Repeating a flag changes nothing further, except --virtual: each occurrence adds another virtual
// endpoint.
void SetFlag(TOptionId Id, TOptions& Options) {
  switch (Id) {
    case TOptionId::Virtual:
      Options.Virtual = true;
      Options.Endpoints.emplace_back(TEndpointKind::Virtual);
      break;
    case TOptionId::Connect:
      Options.Connect = true;
      break;
    case TOptionId::Headless:
      Options.Headless = true;
      break;
    case TOptionId::NoReconnect:
      Options.NoReconnect = true;
      break;
    case TOptionId::Pace:
      Options.Pace = true;
      break;
    default:
      break;
  }
}

// The rules between options, once all of them are read.
std::optional<std::string> CombinationError(const TOptions& Options, TPlatform Platform) {
  // The rules run in a fixed order and the first one that fails is reported, so on Windows
  // "--virtual" without --headless is rejected for the platform, not for the missing --headless.
  if (Platform == TPlatform::Windows && Options.Virtual) {
    return "option '--virtual' is not available on Windows: make a null-modem pair of virtual "
           "COM ports with a virtual serial port driver, give this program one of them with "
           "--port N and the device under test the other";
  }
  if (Platform == TPlatform::Windows && Options.DevicePath) {
    return "option '--device' is not available on Windows: name the port with --port N";
  }
  if (Platform == TPlatform::Windows && Options.LinkPath) {
    return "option '--link' is not available on Windows";
  }
  if (Options.LinkPath && !Options.Virtual) return "option '--link' needs '--virtual'";
  if (Platform == TPlatform::Windows && Options.ControlAddress &&
      Options.ControlAddress->rfind("unix:", 0) == 0) {
    return "option '--control' takes [HOST:]PORT on Windows: socket files (unix:PATH) are for "
           "POSIX systems";
  }
  // --pace needs at least one virtual or TCP endpoint anywhere on the line; --port, --device or
  // --udp endpoints alone do not qualify. The message mentions --virtual only on POSIX, where that
  // option exists.
  if (Options.Pace) {
    const bool Paceable = std::any_of(
        Options.Endpoints.begin(), Options.Endpoints.end(), [](const TEndpointOption& Endpoint) {
          return Endpoint.Kind == TEndpointKind::Virtual || Endpoint.Kind == TEndpointKind::Tcp;
        });
    if (!Paceable) {
      return Platform == TPlatform::Posix ? "option '--pace' needs '--virtual' or '--tcp'"
                                          : "option '--pace' needs '--tcp'";
    }
  }
  // Without --headless only --port endpoints are allowed, and at most one of them, because the
  // window has a single port box; device, virtual, TCP and UDP endpoints are each refused with
  // their own message.
  if (!Options.Headless) {
    if (Options.DevicePath) return "option '--device' needs '--headless'";
    if (Options.Virtual) return "option '--virtual' needs '--headless'";
    if (Options.NoReconnect) return "option '--no-reconnect' needs '--headless'";
    for (const TEndpointOption& Endpoint : Options.Endpoints) {
      if (Endpoint.Kind == TEndpointKind::Tcp) return "option '--tcp' needs '--headless'";
      if (Endpoint.Kind == TEndpointKind::Udp) return "option '--udp' needs '--headless'";
    }
    // At this point every endpoint is a --port, so two or more of them mean --port was repeated.
    if (Options.Endpoints.size() > 1)
      return "option '--port' is given once without '--headless': the window has one port";
  }
  return std::nullopt;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& Arguments, TPlatform Platform) {
  TCommandLine Result;
  // The first error ends the pass, so later arguments are not examined; in the same way, --help or
  // --version returns at once, before later arguments are checked, while an error in an earlier
  // argument is reported instead.
  for (size_t Index = 0; Index < Arguments.size(); ++Index) {
    const std::string& Argument = Arguments[Index];
    // Anything shorter than three bytes or not starting with "--" is not a long option: "-h", "-"
    // and "--" are reported as unknown options, and text such as "foo" as an unexpected argument.
    if (Argument.size() < 3 || Argument.compare(0, 2, "--") != 0) {
      if (!Argument.empty() && Argument[0] == '-') {
        return Failure(std::string("unknown option ") + Quoted(Argument));
      }
      return Failure(std::string("unexpected argument ") + Quoted(Argument));
    }
    // The name runs from after "--" up to the first "=" or to the end; for "--port=3" the first
    // "=" is at 6, giving the name "port" and the value "3". A value may itself contain "=" or be
    // empty, as in "--seed=".
    const size_t Equals = Argument.find('=');
    const std::string_view Name = std::string_view(Argument).substr(
        2, Equals == std::string::npos ? std::string::npos : Equals - 2);
    const TOptionRule* Rule = FindOption(Name);
    if (Rule == nullptr)
      return Failure(std::string("unknown option ") + Quoted(Argument.substr(0, Equals)));
    // The option as the user spelled it, without any value, in quotes for the messages below.
    const std::string Option = Quoted(Argument.substr(0, Equals));
    if (!Rule->TakesValue) {
      if (Equals != std::string::npos)
        return Failure(std::string("option ") + Option + " takes no value");
      // Run is set to false and ExitStatus stays ExitClean, so the caller prints Output and exits
      // with status 0.
      if (Rule->Id == TOptionId::Help) {
        Result.Run = false;
        Result.Output = HelpText(Platform);
        return Result;
      }
      if (Rule->Id == TOptionId::Version) {
        Result.Run = false;
        Result.Output = VersionText();
        return Result;
      }
      SetFlag(Rule->Id, Result.Options);
      continue;
    }
    // A value not joined by "=" is always the next argument, even one starting with "--":
    // "--transcript --headless" stores "--headless" as the file name.
    std::string Value;
    if (Equals != std::string::npos) {
      Value = Argument.substr(Equals + 1);
    } else if (Index + 1 < Arguments.size()) {
      Value = Arguments[++Index];
    } else {
      return Failure(std::string("option ") + Option + " needs a value");
    }
    if (const std::optional<std::string> Error = TakeValue(Rule->Id, Value, Result.Options)) {
      return Failure(*Error);
    }
  }
  // Checked only after every argument is read, so rules between options do not depend on their
  // order.
  if (const std::optional<std::string> Error = CombinationError(Result.Options, Platform)) {
    return Failure(*Error);
  }
  return Result;
}

std::string TEndpointOption::Name() const {
  // IPv6 hosts, the only ones that contain a colon, are put back in brackets so the port stays
  // apart: host "::1" with port 10110 gives "tcp:[::1]:10110".
  const auto Address = [this] {
    const std::string Shown = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    return Shown + ":" + std::to_string(NetworkPort);
  };
  switch (Kind) {
    case TEndpointKind::Port:
      // Uses the converted number, not the text: "--port $B" is named "COM11".
      return "COM" + std::to_string(PortNumber);
    case TEndpointKind::Device:
      return Text;
    case TEndpointKind::Virtual:
      // A --virtual without --link gives an empty name here.
      return LinkPath.value_or("");
    case TEndpointKind::Tcp:
      return "tcp:" + Address();
    case TEndpointKind::Udp:
      return "udp:" + Address();
  }
  return {};
}

std::string VersionText() {
  // One line: ProgramName, a space, ProgramVersion and a newline.
  return std::string(ProgramName) + " " + ProgramVersion + "\n";
}

std::string HelpText(TPlatform Platform) {
  // Assembled from shared text and platform parts. POSIX adds --device, --virtual and --link, the
  // unix:PATH control address, its own --pace wording and its own examples, and the list of
  // repeatable endpoints near the end follows the same split.
  std::string Text =
      "Usage: gnss-emulator [OPTION]...\n"
      "  or:  gnss-emulator control ADDRESS CMD [KEY=VALUE]...\n"
      "Makes a serial port behave like a GNSS receiver: sends a recorded NMEA $GPGGA +\n"
      "$GPRMC pair about once a second and answers the seven $PTNLQ queries.\n"
      "Without options it opens its window, with 11 in the port box.\n"
      "\n"
      "  --port N            the COM port number (default 11); in the window, the\n"
      "                      text in the port box at start\n";
  if (Platform == TPlatform::Posix) {
    Text +=
        "  --device PATH       with --headless: open the device PATH instead of a COM\n"
        "                      port, looked up again at every reconnect\n"
        "  --virtual           with --headless: create a pseudo-terminal and be its\n"
        "                      port; the path that the device under test opens is\n"
        "                      printed on standard error\n"
        "  --link PATH         after --virtual: make PATH a symbolic link to that\n"
        "                      virtual port's path, removed at exit\n";
  }
  Text +=
      "  --tcp [HOST:]PORT   with --headless: listen for TCP clients on HOST (default\n"
      "                      127.0.0.1; 0.0.0.0, [::] or an address) and stream to\n"
      "                      each from its connect on; a client's queries are\n"
      "                      answered to it only; a client that does not read misses\n"
      "                      messages whole and is dropped after 30 s; 64 at most\n"
      "  --udp HOST:PORT     with --headless: send each message as one UDP datagram\n"
      "                      to HOST (unicast, broadcast or multicast)\n" +
      std::string(
          Platform == TPlatform::Posix
              ? "  --pace              with --virtual or --tcp: hand the bytes on at the\n"
                "                      line's own rate, 19200 baud (1920 bytes a second)\n"
                "                      or a scenario's [line] baud, as a real port does\n"
              : "  --pace              with --tcp: hand each client its bytes at the line's\n"
                "                      own rate, 19200 baud (1920 bytes a second) or a\n"
                "                      scenario's [line] baud, as a real port does\n") +
      "  --connect           in the window: connect at start, as a click on Connect\n"
      "  --headless          no window: connect at start, stream and answer as the\n"
      "                      window does, and write each log entry as one line to\n"
      "                      standard output; reopen a lost port once a second; stop\n"
      "                      on SIGINT or SIGTERM (Ctrl+C) with exit status 0\n"
      "  --no-reconnect      with --headless: exit with status 1 when the port is lost\n"
      "  --seed N            choose the pairs with the seed N (0 to 4294967295) instead\n"
      "                      of the clock: the same seed sends the same pairs; with\n"
      "                      several endpoints, the i-th (from 0) takes N + i\n"
      "  --scenario FILE     play the scenario in FILE (TOML: a route, own pairs, a\n"
      "                      replayed log, changed replies, faults) instead of the\n"
      "                      recorded receiver; every endpoint plays it afresh; a\n"
      "                      file with errors exits with status 2\n"
      "  --transcript FILE   append a record of every byte on the line and every log\n"
      "                      entry to FILE, one JSON object a line\n"
      "  --control ADDRESS   take orders while running (status, faults, pause, move,\n"
      "                      replies, scenario, marks, the log as events, stop),\n"
      "                      JSON Lines on ADDRESS: [HOST:]PORT on a loopback address\n"
      "                      (HOST 127.0.0.1 by default)" +
      std::string(Platform == TPlatform::Posix
                      ? " or unix:PATH, a socket file\n"
                        "                      only its owner may use; see docs/control.md\n"
                      : "; see docs/control.md\n") +
      "  --help              show this help and exit\n"
      "  --version           show the version and exit\n"
      "\n"
      "With --headless the endpoints (" +
      std::string(Platform == TPlatform::Posix ? "--port, --device, --virtual, --tcp, --udp"
                                               : "--port, --tcp, --udp") +
      ") may\n"
      "be repeated in any mix: each is a receiver of its own, and with more than one\n"
      "each log line and transcript record names its endpoint.\n"
      "Each option that takes a value accepts both --opt value and --opt=value.\n"
      "Exit status: 0 after a clean stop; 1 when a port cannot be opened at start\n"
      "(a TCP port in use, say; or one is lost, with --no-reconnect); 2 for bad\n"
      "arguments.\n"
      "\n"
      "gnss-emulator control ADDRESS CMD [KEY=VALUE]... is the client of a running\n"
      "program's control channel (--control): it sends the request CMD (status,\n"
      "fault, pause, resume, move, reply, scenario, mark, watch, stop) to ADDRESS\n"
      "([HOST:]PORT" +
      std::string(Platform == TPlatform::Posix ? " or unix:PATH" : "") +
      "), each KEY=VALUE a field of it (a VALUE that is JSON,\n"
      "such as 10, true or \"text\", as that; any other as a string), prints the\n"
      "response line, and exits with status 0 for ok, 1 for an error response or a\n"
      "channel it cannot reach, 2 for a bad command line. With watch it then prints\n"
      "each event line until interrupted (status 0) or the program stops.\n"
      "'gnss-emulator control --help' tells more.\n"
      "\n"
      "Examples:\n"
      "  gnss-emulator --port 3 --connect\n"
      "  gnss-emulator --headless --port 3 --transcript run.jsonl\n"
      "  gnss-emulator control 4500 fault start=no-fix for_s=10\n";
  // The examples shown use only options available on that platform.
  if (Platform == TPlatform::Posix) {
    Text +=
        "  gnss-emulator --headless --device /dev/serial/by-id/usb-Example-if00-port0\n"
        "  gnss-emulator --headless --virtual --link /tmp/gnss --seed 42\n"
        "  gnss-emulator --headless --virtual --link /tmp/gnss0 --virtual --link /tmp/gnss1\n"
        "  gnss-emulator --headless --tcp 10110 --udp 127.0.0.1:10111\n";
  } else {
    Text +=
        "  gnss-emulator --headless --port 3 --seed 42\n"
        "  gnss-emulator --headless --port 3 --port 4\n"
        "  gnss-emulator --headless --port 3 --tcp 10110\n";
  }
  return Text;
}
