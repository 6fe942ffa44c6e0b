// Where the control channel listens, as --control gives it:
//
//   [HOST:]PORT   TCP on a loopback address; HOST defaults to 127.0.0.1, an
//                 IPv6 host goes in brackets ([::1]:4242)
//   unix:PATH     a socket file only its owner may use (POSIX systems)
//
// Nothing but a loopback address is taken: the channel changes what the
// program does, so it is reached from elsewhere through SSH (a forwarded
// port) or a socket file, never straight from the network.
#pragma once

#include <string>
#include <string_view>

#include "network/network_address.h"

struct TControlAddress {
  bool IsUnix = false;
  std::string Path;     // unix:PATH
  TNetworkAddress Tcp;  // [HOST:]PORT
};

// False with Error saying what is wrong.
bool ParseControlAddress(std::string_view Text, TControlAddress& Address, std::string& Error);

// "127.0.0.1:4242", "[::1]:4242" or "unix:PATH".
std::string ControlAddressName(const TControlAddress& Address);
