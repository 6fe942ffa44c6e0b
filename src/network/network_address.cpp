/*
 * Parses operator-written address text into an asio address and a port, and formats addresses back
 * into endpoint names. ParseHostPort splits the text into host and port, either by brackets or by
 * the last colon; ParseHost and ParsePort then validate each part. The TCP form accepts a bare
 * port on the loopback host, while the UDP form requires a host.
 */
#include "network/network_address.h"

#include <charconv>
#include <system_error>

namespace {

constexpr std::string_view DefaultListenHost = "127.0.0.1";

// For example, "0" and "65536" are out of range, and "80x" fails because from_chars stops before
// the end of the text.
bool ParsePort(std::string_view Text, uint16_t& Port, std::string& Error) {
  unsigned Value = 0;
  const char* End = Text.data() + Text.size();
  const auto [Stop, Failure] = std::from_chars(Text.data(), End, Value);
  // from_chars takes no sign and no spaces, so only digits get this far.
  if (Text.empty() || Failure != std::errc() || Stop != End || Value < 1 || Value > 65535) {
    Error = "the port must be a number from 1 to 65535, not \"" + std::string(Text) + "\"";
    return false;
  }
  Port = static_cast<uint16_t>(Value);
  return true;
}

bool ParseHost(std::string_view Text, bool Bracketed, asio::ip::address& Host, std::string& Error) {
  std::error_code Failure;
  Host = asio::ip::make_address(std::string(Text), Failure);
  // Empty host text is rejected explicitly with the same message.
  if (Failure || Text.empty()) {
    Error = "\"" + std::string(Text) + "\" is not an IPv4 or IPv6 address";
    return false;
  }
  if (Host.is_v6() != Bracketed) {
    Error = Bracketed ? "only an IPv6 address goes in brackets: " + std::string(Text)
                      : "an IPv6 address goes in brackets: [" + std::string(Text) + "]:PORT";
    return false;
  }
  return true;
}

// "HOST:PORT" or "[HOST]:PORT"; HostRequired false also takes "PORT" alone.
bool ParseHostPort(std::string_view Text, bool HostRequired, TNetworkAddress& Address,
                   std::string& Error) {
  std::string_view Host;
  std::string_view Port;
  bool Bracketed = false;
  if (!Text.empty() && Text.front() == '[') {
    const size_t Close = Text.find(']');
    // "[::1]" and "[::1]10110" fail because the character after the closing bracket is not a
    // colon; substr yields an empty view at the end of the text, so this never reads out of range.
    if (Close == std::string_view::npos || Text.substr(Close + 1, 1) != ":") {
      Error = "a bracketed address is written [HOST]:PORT, not \"" + std::string(Text) + "\"";
      return false;
    }
    Host = Text.substr(1, Close - 1);
    Port = Text.substr(Close + 2);
    Bracketed = true;
  } else if (const size_t Colon = Text.rfind(':'); Colon != std::string_view::npos) {
    Host = Text.substr(0, Colon);
    Port = Text.substr(Colon + 1);
    if (Host.find(':') != std::string_view::npos) {
      Error = "an IPv6 address goes in brackets: [" + std::string(Host) + "]:PORT";
      return false;
    }
  } else if (!HostRequired) {
    Host = DefaultListenHost;
    Port = Text;
  } else {
    Error = "the address must be HOST:PORT, not \"" + std::string(Text) + "\"";
    return false;
  }
  TNetworkAddress Parsed;
  // The host is checked before the port, so when both are wrong, Error describes the host.
  if (!ParseHost(Host, Bracketed, Parsed.Host, Error) || !ParsePort(Port, Parsed.Port, Error)) {
    return false;
  }
  // Address is left untouched on any failure.
  Address = Parsed;
  return true;
}

}  // namespace

bool ParseTcpListenAddress(std::string_view Text, TNetworkAddress& Address, std::string& Error) {
  return ParseHostPort(Text, false, Address, Error);
}

bool ParseUdpTargetAddress(std::string_view Text, TNetworkAddress& Address, std::string& Error) {
  return ParseHostPort(Text, true, Address, Error);
}

std::string HostPortName(const asio::ip::address& Host, uint16_t Port) {
  const std::string Number = ":" + std::to_string(Port);
  if (Host.is_v6() && Host.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, Host.to_v6()).to_string() + Number;
  }
  if (Host.is_v6()) return "[" + Host.to_string() + "]" + Number;
  return Host.to_string() + Number;
}

std::string TcpEndpointName(const TNetworkAddress& Address) {
  return "tcp:" + HostPortName(Address.Host, Address.Port);
}

std::string UdpEndpointName(const TNetworkAddress& Address) {
  return "udp:" + HostPortName(Address.Host, Address.Port);
}
