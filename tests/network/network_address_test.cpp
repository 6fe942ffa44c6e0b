// The --tcp and --udp addresses as the operator writes them, and the names
// the log gives endpoints and clients.
#include <gtest/gtest.h>

#include <string>

#include "network/network_address.h"

namespace {

// One row of the table below, read by ParsesOrSaysWhy; for an accepted text ErrorHas is nullptr
// and never looked at, and for a refused one Name is nullptr.
struct TAddressCase {
  const char* Text;
  bool Tcp;              // parsed as --tcp, else as --udp
  const char* Name;      // the endpoint's name; nullptr when refused
  const char* ErrorHas;  // a part of the error when refused
};

// GoogleTest finds this overload for the parameter type and prints a row as the option is typed,
// such as "--tcp [::1]:10110", in test names and failures.
void PrintTo(const TAddressCase& Case, std::ostream* Out) {
  *Out << (Case.Tcp ? "--tcp " : "--udp ") << Case.Text;
}

class NetworkAddressCases : public testing::TestWithParam<TAddressCase> {};

TEST_P(NetworkAddressCases, ParsesOrSaysWhy) {
  const TAddressCase& Case = GetParam();
  TNetworkAddress Address;
  Address.Port = 7;
  std::string Error;
  // Only the TCP parser takes a bare port; the UDP one wants HOST:PORT, so "10110" passes as --tcp
  // and fails as --udp.
  const bool Parsed = Case.Tcp ? ParseTcpListenAddress(Case.Text, Address, Error)
                               : ParseUdpTargetAddress(Case.Text, Address, Error);
  if (Case.Name != nullptr) {
    ASSERT_TRUE(Parsed) << Error;
    EXPECT_EQ(Case.Tcp ? TcpEndpointName(Address) : UdpEndpointName(Address), Case.Name);
  } else {
    EXPECT_FALSE(Parsed);
    // Only a part of the error is matched, so each row pins the key phrase and leaves the rest of
    // the wording free.
    EXPECT_NE(Error.find(Case.ErrorHas), std::string::npos) << Error;
    EXPECT_EQ(Address.Port, 7) << "a refused text leaves the address as it was";
  }
}

// Among the refusals, a sign, a leading space, an empty text and trailing characters all fail as a
// port out of range; "::1:80" is refused because an IPv6 address needs brackets.
INSTANTIATE_TEST_SUITE_P(
    Table, NetworkAddressCases,
    testing::Values(
        // --tcp [HOST:]PORT
        TAddressCase{"10110", true, "tcp:127.0.0.1:10110", nullptr},
        TAddressCase{"127.0.0.1:1", true, "tcp:127.0.0.1:1", nullptr},
        TAddressCase{"0.0.0.0:65535", true, "tcp:0.0.0.0:65535", nullptr},
        TAddressCase{"192.168.10.2:2000", true, "tcp:192.168.10.2:2000", nullptr},
        TAddressCase{"[::]:10110", true, "tcp:[::]:10110", nullptr},
        TAddressCase{"[::1]:10110", true, "tcp:[::1]:10110", nullptr},
        TAddressCase{"[0:0:0:0:0:0:0:1]:5", true, "tcp:[::1]:5", nullptr},
        TAddressCase{"[2001:DB8::A]:10110", true, "tcp:[2001:db8::a]:10110", nullptr},
        TAddressCase{"00080", true, "tcp:127.0.0.1:80", nullptr},
        TAddressCase{"0", true, nullptr, "from 1 to 65535"},
        TAddressCase{"65536", true, nullptr, "from 1 to 65535"},
        TAddressCase{"-1", true, nullptr, "from 1 to 65535"},
        TAddressCase{"+80", true, nullptr, "from 1 to 65535"},
        TAddressCase{" 80", true, nullptr, "from 1 to 65535"},
        TAddressCase{"", true, nullptr, "from 1 to 65535"},
        TAddressCase{"127.0.0.1:", true, nullptr, "from 1 to 65535"},
        TAddressCase{"127.0.0.1:80x", true, nullptr, "from 1 to 65535"},
        TAddressCase{":80", true, nullptr, "not an IPv4 or IPv6 address"},
        TAddressCase{"localhost:80", true, nullptr, "not an IPv4 or IPv6 address"},
        TAddressCase{"127.0.0.256:80", true, nullptr, "not an IPv4 or IPv6 address"},
        TAddressCase{"::1:80", true, nullptr, "in brackets"},
        TAddressCase{"[::1]80", true, nullptr, "[HOST]:PORT"},
        TAddressCase{"[::1", true, nullptr, "[HOST]:PORT"},
        TAddressCase{"[127.0.0.1]:80", true, nullptr, "only an IPv6 address goes in brackets"},
        TAddressCase{"[]:80", true, nullptr, "not an IPv4 or IPv6 address"},
        // --udp HOST:PORT
        TAddressCase{"127.0.0.1:10110", false, "udp:127.0.0.1:10110", nullptr},
        TAddressCase{"255.255.255.255:10110", false, "udp:255.255.255.255:10110", nullptr},
        TAddressCase{"239.1.2.3:5000", false, "udp:239.1.2.3:5000", nullptr},
        TAddressCase{"[ff02::1]:5000", false, "udp:[ff02::1]:5000", nullptr},
        TAddressCase{"10110", false, nullptr, "HOST:PORT"},
        TAddressCase{"0.0.0.0:0", false, nullptr, "from 1 to 65535"}));

// Client names: IPv6 in brackets, and an IPv4 client of a dual-stack socket
// as the IPv4 address it is.
TEST(NetworkAddress, ClientNames) {
  EXPECT_EQ(HostPortName(asio::ip::make_address("127.0.0.1"), 40112), "127.0.0.1:40112");
  EXPECT_EQ(HostPortName(asio::ip::make_address("::1"), 40112), "[::1]:40112");
  // An IPv4-mapped IPv6 address is named without brackets, as the plain IPv4 address.
  EXPECT_EQ(HostPortName(asio::ip::make_address("::ffff:10.0.0.7"), 9), "10.0.0.7:9");
  EXPECT_EQ(HostPortName(asio::ip::make_address("fe80::1"), 1), "[fe80::1]:1");
}

}  // namespace
