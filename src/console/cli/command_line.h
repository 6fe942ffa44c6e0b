// The program's command line: GNU-style long options, each value given as
// "--opt value" or "--opt=value". Parsing is a pure function of the argument
// vector, free of any platform or toolkit code, so that --help, --version and
// every argument error are answered before the window system starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/program_version.h"

enum class TPlatform { Posix, Windows };

#ifdef _WIN32
inline constexpr TPlatform HostPlatform = TPlatform::Windows;
#else
inline constexpr TPlatform HostPlatform = TPlatform::Posix;
#endif

// Exit statuses of the program.
inline constexpr int ExitClean = 0;         // a clean stop, --help, --version
inline constexpr int ExitPortFailed = 1;    // the port failed to open, or was lost (headless)
inline constexpr int ExitBadArguments = 2;  // bad arguments, files that cannot be used

inline constexpr const char* ProgramName = "gnss-emulator";

enum class TEndpointKind { Port, Device, Virtual, Tcp, Udp };

// One endpoint of the command line, in the order given: each is one receiver.
struct TEndpointOption {
  explicit TEndpointOption(TEndpointKind Kind) : Kind(Kind) {}
  // A --port endpoint: Text as given, converted to PortNumber.
  static TEndpointOption Port(std::string Text, int32_t PortNumber) {
    TEndpointOption Option(TEndpointKind::Port);
    Option.Text = std::move(Text);
    Option.PortNumber = PortNumber;
    return Option;
  }

  TEndpointKind Kind;
  std::string Text;                     // --port as given, the --device path
  int32_t PortNumber = 0;               // --port, converted as the port box converts it
  std::optional<std::string> LinkPath;  // --virtual: its --link
  std::string Host;                     // --tcp, --udp: an address literal, IPv6 without brackets
  uint16_t NetworkPort = 0;

  // How logs and transcripts name the endpoint: "COM<n>", the device path,
  // the --link path (a --virtual without one is named by its pseudo-terminal
  // once made: empty here), "tcp:HOST:PORT", "udp:HOST:PORT" (an IPv6 host in
  // brackets).
  std::string Name() const;
};

struct TOptions {
  std::optional<std::string>
      PortText;                       // the last --port, as given (the window's port box takes it)
  std::optional<int32_t> PortNumber;  // the last --port, converted as the port box converts it
  std::optional<std::string> DevicePath;   // the last --device
  bool Virtual = false;                    // any --virtual
  std::optional<std::string> LinkPath;     // the last --link
  std::vector<TEndpointOption> Endpoints;  // every endpoint, in command-line order
  bool Connect = false;
  bool Headless = false;
  bool NoReconnect = false;
  bool Pace = false;  // virtual ports hand their bytes on at the line's rate
  std::optional<uint32_t> Seed;
  std::optional<std::string> ScenarioPath;  // --scenario
  std::optional<std::string> TranscriptPath;
  // --control: "[HOST:]PORT" or "unix:PATH" as given; the control channel
  // checks the address itself at start.
  std::optional<std::string> ControlAddress;
};

// Either run with Options, or end at once with ExitStatus, after writing
// Output to standard output (help, version) and ErrorOutput to standard error
// (an argument error: the option, what it expects, and a pointer to --help).
struct TCommandLine {
  bool Run = true;
  TOptions Options;
  int ExitStatus = ExitClean;
  std::string Output;
  std::string ErrorOutput;
};

// Arguments are those after the program's name (argv[1] onwards).
TCommandLine ParseCommandLine(const std::vector<std::string>& Arguments,
                              TPlatform Platform = HostPlatform);

std::string HelpText(TPlatform Platform = HostPlatform);
std::string VersionText();
