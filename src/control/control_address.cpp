/*
 * Parses a --control address into either a socket-file path after the unix: prefix or a loopback
 * TCP host and port, and formats an address back into that text.
 */
#include "control/control_address.h"

namespace {

constexpr std::string_view UnixPrefix = "unix:";

}  // namespace

bool ParseControlAddress(std::string_view Text, TControlAddress& Address, std::string& Error) {
  // Reset first so that a failed parse leaves no fields of an earlier address behind.
  Address = TControlAddress();
  if (Text.substr(0, UnixPrefix.size()) == UnixPrefix) {
    Address.IsUnix = true;
    Address.Path = std::string(Text.substr(UnixPrefix.size()));
    if (Address.Path.empty()) {
      Error = "unix: needs the path of the socket file";
      return false;
    }
    return true;
  }
  if (!ParseTcpListenAddress(Text, Address.Tcp, Error)) return false;
  if (!Address.Tcp.Host.is_loopback()) {
    Error = "the control channel listens on a loopback address only (127.0.0.1 or [::1]), not " +
            Address.Tcp.Host.to_string() +
            ": remote control goes through SSH (ssh -L PORT:127.0.0.1:PORT) or a socket file "
            "(unix:PATH)";
    return false;
  }
  return true;
}

std::string ControlAddressName(const TControlAddress& Address) {
  if (Address.IsUnix) return std::string(UnixPrefix) + Address.Path;
  return HostPortName(Address.Tcp.Host, Address.Tcp.Port);
}
