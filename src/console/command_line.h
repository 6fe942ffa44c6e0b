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

struct TOptions {
  std::optional<std::string> PortText;  // --port, as given (the window's port box takes it)
  std::optional<int32_t> PortNumber;    // --port, converted as the port box converts it
  std::optional<std::string> DevicePath;
  bool Virtual = false;
  std::optional<std::string> LinkPath;
  bool Connect = false;
  bool Headless = false;
  bool NoReconnect = false;
  std::optional<uint32_t> Seed;
  std::optional<std::string> TranscriptPath;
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
