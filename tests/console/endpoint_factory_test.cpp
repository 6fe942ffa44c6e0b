// The network endpoints made from the command line: every address the
// command line takes (checked as text, without the network library) is one
// the network library opens, and the endpoint keeps the command line's name.
#include "console/session/endpoint_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "loop/event_loop.h"

#include "console/cli/command_line.h"

namespace {

TEST(EndpointFactoryTest, NetworkEndpointsTakeTheCommandLinesAddressesAndNames) {
  const std::vector<std::vector<std::string>> Cases = {
      {"--tcp", "10110"},
      {"--tcp", "0.0.0.0:1"},
      {"--tcp", "[::]:65535"},
      {"--tcp", "[::1]:10110"},
      {"--tcp", "[fe80::1:2:3:4]:7"},
      {"--tcp", "[::ffff:192.0.2.1]:10110"},
      {"--tcp", "[0:0:0:0:0:0:0:1]:10110"},
      {"--udp", "255.255.255.255:10110"},
      {"--udp", "[ff02::1]:10110"},
      {"--udp", "239.192.0.1:10110"},
  };
  TEventLoop Loop;
  for (const std::vector<std::string>& Arguments : Cases) {
    SCOPED_TRACE(Arguments[0] + " " + Arguments[1]);
    std::vector<std::string> Line = {"--headless"};
    Line.insert(Line.end(), Arguments.begin(), Arguments.end());
    const TCommandLine Parsed = ParseCommandLine(Line, TPlatform::Posix);
    ASSERT_TRUE(Parsed.Run) << Parsed.ErrorOutput;
    ASSERT_EQ(Parsed.Options.Endpoints.size(), 1u);
    const TEndpointOption& Option = Parsed.Options.Endpoints[0];
    const TMadeEndpoint Made = MakeEndpoint(Option, Loop);
    ASSERT_NE(Made.Endpoint, nullptr) << Made.Error;
    EXPECT_EQ(Made.Name, Option.Name());
    EXPECT_EQ(Made.Endpoint->Name(), Option.Name());
  }
}

}  // namespace
