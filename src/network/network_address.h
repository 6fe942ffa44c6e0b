// The addresses of the network endpoints as the operator writes them, and the
// names the log and the transcript give endpoints and clients.
//
//   --tcp [HOST:]PORT   HOST defaults to 127.0.0.1; "0.0.0.0" or "[::]" listen
//                       on every address
//   --udp HOST:PORT
//
// HOST is an IPv4 or IPv6 address, not a host name (nothing is looked up);
// an IPv6 address with a port goes in brackets: [::1]:10110.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

struct TNetworkAddress {
  asio::ip::address Host;
  uint16_t Port = 0;
};

// "[HOST:]PORT" of --tcp; false with Error saying what is wrong.
bool ParseTcpListenAddress(std::string_view Text, TNetworkAddress& Address, std::string& Error);
// "HOST:PORT" of --udp; false with Error saying what is wrong.
bool ParseUdpTargetAddress(std::string_view Text, TNetworkAddress& Address, std::string& Error);

// "HOST:PORT", an IPv6 host in brackets ("[::1]:10110"); an IPv4 address
// that reached an IPv6 socket is shown as the IPv4 address it is.
std::string HostPortName(const asio::ip::address& Host, uint16_t Port);
// The endpoint's name in the log and the transcript: "tcp:HOST:PORT".
std::string TcpEndpointName(const TNetworkAddress& Address);
// "udp:HOST:PORT".
std::string UdpEndpointName(const TNetworkAddress& Address);
