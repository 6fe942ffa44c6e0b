/*
 * Checks ParseCommandLine against three tables and two extra tests. The first table holds argument
 * lists that must parse, each with a predicate on the resulting options. The second compares the
 * names of the endpoints that repeated options build, in order. The third holds rejected lists
 * with their exact error text. Every table case runs under SCOPED_TRACE, so a failure names its
 * case, and a parse that runs must leave both output streams empty, while a rejected one must set
 * ExitStatus 2 and write only the error stream.
 */
#include "console/cli/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using TArguments = std::vector<std::string>;

// An argument list that must parse, a predicate Holds that the parsed options must satisfy, and
// What, which labels the case in failure output.
struct TRunCase {
  TArguments Arguments;
  std::function<bool(const TOptions&)> Holds;
  const char* What;
};

// Each case checks only the fields its predicate names; options a case leaves out go unchecked.
const TRunCase RunCases[] = {
    {{},
     [](const TOptions& O) {
       // With no arguments, each option listed here must test false, that is, stay unset or off.
       return !O.PortNumber && !O.DevicePath && !O.Virtual && !O.Headless && !O.Connect &&
              !O.Seed && !O.TranscriptPath && !O.NoReconnect && !O.LinkPath;
     },
     "nothing set"},
    {{"--port", "5"},
     [](const TOptions& O) { return O.PortNumber == 5 && O.PortText == "5"; },
     "port 5"},
    {{"--port=5"}, [](const TOptions& O) { return O.PortNumber == 5; }, "port 5 after ="},
    {{"--port", "$B"},
     [](const TOptions& O) { return O.PortNumber == 11 && O.PortText == "$B"; },
     "the port box's hexadecimal form, text kept as given"},
    {{"--port", "-1", "--headless"},
     [](const TOptions& O) { return O.PortNumber == -1 && O.Headless; },
     "a value that starts with a dash"},
    {{"--port", "3"},
     [](const TOptions& O) { return O.Endpoints.size() == 1 && O.Endpoints[0].Name() == "COM3"; },
     "the window's one port is its one endpoint"},
    {{"--connect"}, [](const TOptions& O) { return O.Connect; }, "connect"},
    {{"--headless", "--device", "/dev/ttyUSB0", "--no-reconnect"},
     [](const TOptions& O) {
       // A device endpoint leaves the port number unset.
       return O.Headless && O.DevicePath == "/dev/ttyUSB0" && O.NoReconnect && !O.PortNumber;
     },
     "device"},
    {{"--headless", "--virtual", "--link=/tmp/gnss"},
     [](const TOptions& O) { return O.Virtual && O.LinkPath == "/tmp/gnss"; },
     "virtual with link"},
    {{"--headless", "--virtual", "--pace"},
     [](const TOptions& O) { return O.Virtual && O.Pace; },
     "a paced virtual port"},
    {{"--seed", "0"}, [](const TOptions& O) { return O.Seed == 0u; }, "seed 0"},
    {{"--seed=4294967295"},
     [](const TOptions& O) { return O.Seed == 4294967295u; },
     "largest seed"},
    {{"--seed", "007"}, [](const TOptions& O) { return O.Seed == 7u; }, "seed with leading zeros"},
    {{"--transcript", "run.jsonl"},
     [](const TOptions& O) { return O.TranscriptPath == "run.jsonl"; },
     "transcript"},
    {{"--scenario", "route.toml", "--seed", "3"},
     [](const TOptions& O) { return O.ScenarioPath == "route.toml" && O.Seed == 3u; },
     "scenario"},
    {{"--transcript=a=b"},
     [](const TOptions& O) { return O.TranscriptPath == "a=b"; },
     "a value holding ="},
    {{"--headless", "--virtual", "--control", "unix:/run/gnss.sock"},
     [](const TOptions& O) { return O.ControlAddress == "unix:/run/gnss.sock"; },
     "control on a socket file, headless"},
    {{"--control=4242"},
     [](const TOptions& O) { return O.ControlAddress == "4242" && !O.Headless; },
     "control with the window"},
};

// Endpoints with --headless: repeated, in any mix, each named as logs name it.
struct TEndpointCase {
  TArguments Arguments;
  std::vector<std::string> Names;  // in command-line order
  const char* What;
};

// In the second case each --link attaches to the --virtual just before it, so the middle
// --virtual, followed by --device, gets the empty name and "/dev/ttyS0" is its own endpoint.
const TEndpointCase EndpointCases[] = {
    {{"--headless", "--port", "3", "--port=$B"}, {"COM3", "COM11"}, "two ports"},
    {{"--headless", "--virtual", "--link", "/tmp/a", "--virtual", "--device", "/dev/ttyS0",
      "--virtual", "--link=/tmp/c", "--port", "4"},
     {"/tmp/a", "", "/dev/ttyS0", "/tmp/c", "COM4"},
     "each --link belongs to the --virtual before it; a virtual port without one is named once "
     "made"},
    {{"--headless", "--tcp", "10110"}, {"tcp:127.0.0.1:10110"}, "tcp on the loopback by default"},
    {{"--headless", "--tcp", "0.0.0.0:1"}, {"tcp:0.0.0.0:1"}, "tcp on every IPv4 address"},
    {{"--headless", "--tcp=[::]:65535"}, {"tcp:[::]:65535"}, "tcp on every IPv6 address"},
    {{"--headless", "--tcp", "[::1]:10110", "--tcp", "[fe80::1:2:3:4]:7"},
     {"tcp:[::1]:10110", "tcp:[fe80::1:2:3:4]:7"},
     "IPv6 hosts in brackets"},
    {{"--headless", "--tcp", "[::ffff:192.0.2.1]:10110"},
     {"tcp:[::ffff:192.0.2.1]:10110"},
     "an IPv4-mapped IPv6 address"},
    {{"--headless", "--udp", "255.255.255.255:10110", "--udp", "[ff02::1]:10110", "--port", "2"},
     {"udp:255.255.255.255:10110", "udp:[ff02::1]:10110", "COM2"},
     "udp to broadcast and multicast, mixed with a port"},
};

TEST(CommandLineTest, EndpointsRepeatInAnyMixAndKeepTheirOrder) {
  for (const TEndpointCase& Case : EndpointCases) {
    SCOPED_TRACE(Case.What);
    // Posix is forced because the error table shows --virtual and --device refused on Windows.
    const TCommandLine Parsed = ParseCommandLine(Case.Arguments, TPlatform::Posix);
    // ASSERT ends the whole test at the first case that fails to parse, with the parser's error
    // text shown.
    ASSERT_TRUE(Parsed.Run) << Parsed.ErrorOutput;
    std::vector<std::string> Names;
    for (const TEndpointOption& Endpoint : Parsed.Options.Endpoints)
      Names.push_back(Endpoint.Name());
    // Comparing whole vectors checks the count and the order together.
    EXPECT_EQ(Names, Case.Names);
  }
  // The name aside, the parsed parts: brackets come off the host, so "[::1]:10110" gives Host
  // "::1" and NetworkPort 10110.
  const TCommandLine Tcp = ParseCommandLine({"--headless", "--tcp", "[::1]:10110"});
  ASSERT_EQ(Tcp.Options.Endpoints.size(), 1u);
  EXPECT_EQ(Tcp.Options.Endpoints[0].Kind, TEndpointKind::Tcp);
  EXPECT_EQ(Tcp.Options.Endpoints[0].Host, "::1");
  EXPECT_EQ(Tcp.Options.Endpoints[0].NetworkPort, 10110);
}

TEST(CommandLineTest, TakesEveryOptionInBothForms) {
  for (const TRunCase& Case : RunCases) {
    SCOPED_TRACE(Case.What);
    // Posix is used here too, since several cases use --virtual or --device.
    const TCommandLine Parsed = ParseCommandLine(Case.Arguments, TPlatform::Posix);
    ASSERT_TRUE(Parsed.Run) << Parsed.ErrorOutput;
    EXPECT_TRUE(Case.Holds(Parsed.Options));
    // A successful parse writes nothing to either stream.
    EXPECT_EQ(Parsed.Output, "");
    EXPECT_EQ(Parsed.ErrorOutput, "");
  }
}

struct TErrorCase {
  TArguments Arguments;
  std::string Message;  // the line after "gnss-emulator: "
  // Only the Windows-specific cases set this.
  TPlatform Platform = TPlatform::Posix;
};

// Limits are checked at their edges: port 2147483648 is one past the largest 32-bit signed int,
// and seed 4294967296 is one past 4294967295, the largest seed the run table accepts. "--bogus
// --help" fails while "--help --bogus" prints help, so arguments are judged in order. The same
// "--pace" arguments appear twice, because the message depends on the platform.
const TErrorCase ErrorCases[] = {
    {{"--port", "abc"}, "option '--port' expects an integer port number, not 'abc'"},
    {{"--port=1.5"}, "option '--port' expects an integer port number, not '1.5'"},
    {{"--port="}, "option '--port' expects an integer port number, not ''"},
    {{"--port", "2147483648"}, "option '--port' expects an integer port number, not '2147483648'"},
    {{"--port"}, "option '--port' needs a value"},
    {{"--headless", "--seed"}, "option '--seed' needs a value"},
    {{"--seed", "-1"}, "option '--seed' expects a decimal number from 0 to 4294967295, not '-1'"},
    {{"--seed", "4294967296"},
     "option '--seed' expects a decimal number from 0 to 4294967295, not '4294967296'"},
    {{"--seed", "99999999999999999999"},
     "option '--seed' expects a decimal number from 0 to 4294967295, not '99999999999999999999'"},
    {{"--seed", "0x10"},
     "option '--seed' expects a decimal number from 0 to 4294967295, not '0x10'"},
    {{"--seed", " 1"}, "option '--seed' expects a decimal number from 0 to 4294967295, not ' 1'"},
    {{"--seed="}, "option '--seed' expects a decimal number from 0 to 4294967295, not ''"},
    {{"--transcript="}, "option '--transcript' expects a file name"},
    {{"--scenario="}, "option '--scenario' expects a file name"},
    {{"--bogus"}, "unknown option '--bogus'"},
    {{"--bogus=1"}, "unknown option '--bogus'"},
    {{"--port1"}, "unknown option '--port1'"},
    {{"--"}, "unknown option '--'"},
    {{"-reverse"}, "unknown option '-reverse'"},
    {{"-h"}, "unknown option '-h'"},
    {{"com11"}, "unexpected argument 'com11'"},
    {{"--headless=yes"}, "option '--headless' takes no value"},
    {{"--bogus", "--help"}, "unknown option '--bogus'"},
    {{"--port", "3", "--port", "4"},
     "option '--port' is given once without '--headless': the window has one port"},
    {{"--headless", "--link", "/tmp/gnss"}, "option '--link' needs '--virtual'"},
    {{"--headless", "--virtual", "--port", "3", "--link", "/tmp/gnss"},
     "option '--link' needs '--virtual'"},
    {{"--headless", "--virtual", "--link", "/tmp/a", "--link", "/tmp/b"},
     "option '--link' given twice for one '--virtual'"},
    {{"--tcp", "10110"}, "option '--tcp' needs '--headless'"},
    {{"--udp", "127.0.0.1:10110"}, "option '--udp' needs '--headless'"},
    {{"--headless", "--tcp", "0"},
     "option '--tcp' expects [HOST:]PORT, HOST an IPv4 address or an IPv6 address in brackets and "
     "PORT 1 to 65535, not '0'"},
    {{"--headless", "--tcp", "65536"},
     "option '--tcp' expects [HOST:]PORT, HOST an IPv4 address or an IPv6 address in brackets and "
     "PORT 1 to 65535, not '65536'"},
    {{"--headless", "--tcp", "::1:10110"},
     "option '--tcp' expects [HOST:]PORT, HOST an IPv4 address or an IPv6 address in brackets and "
     "PORT 1 to 65535, not '::1:10110'"},
    {{"--headless", "--tcp", "256.0.0.1:10110"},
     "option '--tcp' expects [HOST:]PORT, HOST an IPv4 address or an IPv6 address in brackets and "
     "PORT 1 to 65535, not '256.0.0.1:10110'"},
    {{"--headless", "--tcp", "[1::2::3]:10110"},
     "option '--tcp' expects [HOST:]PORT, HOST an IPv4 address or an IPv6 address in brackets and "
     "PORT 1 to 65535, not '[1::2::3]:10110'"},
    {{"--headless", "--tcp", "localhost:10110"},
     "option '--tcp' expects [HOST:]PORT, HOST an IPv4 address or an IPv6 address in brackets and "
     "PORT 1 to 65535, not 'localhost:10110'"},
    {{"--headless", "--udp", "10110"},
     "option '--udp' expects HOST:PORT, HOST an IPv4 address or an IPv6 address in brackets and "
     "PORT 1 to 65535, not '10110'"},
    {{"--headless", "--udp", "[1:2:3:4:5:6:7:8:9]:10110"},
     "option '--udp' expects HOST:PORT, HOST an IPv4 address or an IPv6 address in brackets and "
     "PORT 1 to 65535, not '[1:2:3:4:5:6:7:8:9]:10110'"},
    {{"--device", "/dev/ttyS0"}, "option '--device' needs '--headless'"},
    {{"--virtual"}, "option '--virtual' needs '--headless'"},
    {{"--no-reconnect"}, "option '--no-reconnect' needs '--headless'"},
    {{"--headless", "--port", "3", "--pace"}, "option '--pace' needs '--virtual' or '--tcp'"},
    {{"--headless", "--port", "3", "--pace"}, "option '--pace' needs '--tcp'", TPlatform::Windows},
    {{"--headless", "--virtual"},
     "option '--virtual' is not available on Windows: make a null-modem pair of virtual COM "
     "ports with a virtual serial port driver, give this program one of them with --port N and "
     "the device under test the other",
     TPlatform::Windows},
    {{"--headless", "--device", "COM3"},
     "option '--device' is not available on Windows: name the port with --port N",
     TPlatform::Windows},
    {{"--control"}, "option '--control' needs a value"},
    {{"--control="}, "option '--control' expects [HOST:]PORT or unix:PATH"},
    {{"--headless", "--control", "unix:C:\\gnss.sock"},
     "option '--control' takes [HOST:]PORT on Windows: socket files (unix:PATH) are for POSIX "
     "systems",
     TPlatform::Windows},
};

TEST(CommandLineTest, BadArgumentsExitWithStatus2AndSayWhy) {
  for (const TErrorCase& Case : ErrorCases) {
    std::string Joined;
    // Brackets around each argument make empty or blank-holding arguments, such as "" or " 1",
    // visible in the trace.
    for (const std::string& Argument : Case.Arguments) Joined += " [" + Argument + "]";
    SCOPED_TRACE("arguments" + Joined);
    const TCommandLine Parsed = ParseCommandLine(Case.Arguments, Case.Platform);
    EXPECT_FALSE(Parsed.Run);
    EXPECT_EQ(Parsed.ExitStatus, 2);
    EXPECT_EQ(Parsed.Output, "");
    // The whole error text is checked: the program-name prefix, the message, and the hint line
    // with its newline.
    EXPECT_EQ(Parsed.ErrorOutput, "gnss-emulator: " + Case.Message +
                                      "\nTry 'gnss-emulator --help' for more information.\n");
  }
}

// Run on both platforms, since the help text differs between them.
TEST(CommandLineTest, HelpAndVersionGoToStandardOutputWithStatus0) {
  for (const TPlatform Platform : {TPlatform::Posix, TPlatform::Windows}) {
    // "--help" comes first, so the unknown option after it is never reported.
    const TCommandLine Help = ParseCommandLine({"--help", "--bogus"}, Platform);
    EXPECT_FALSE(Help.Run);
    EXPECT_EQ(Help.ExitStatus, 0);
    EXPECT_EQ(Help.ErrorOutput, "");
    // rfind with position 0 returns 0 only if the output starts with the usage line.
    EXPECT_EQ(Help.Output.rfind("Usage: gnss-emulator [OPTION]...\n", 0), 0u);
    EXPECT_NE(Help.Output.find("Examples:\n  gnss-emulator "), std::string::npos);
    // Windows has no pseudo-terminals and no device paths to offer.
    EXPECT_EQ(Help.Output.find("--virtual ") != std::string::npos, Platform == TPlatform::Posix);

    // "--version" after a valid option still stops the run with status 0.
    const TCommandLine Version = ParseCommandLine({"--port", "3", "--version"}, Platform);
    EXPECT_FALSE(Version.Run);
    EXPECT_EQ(Version.ExitStatus, 0);
    EXPECT_EQ(Version.Output, std::string("gnss-emulator ") + ProgramVersion + "\n");
  }
}

}  // namespace
