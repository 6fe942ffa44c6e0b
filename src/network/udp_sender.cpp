#include "network/udp_sender.h"

#include <asio/error.hpp>

TUdpSender::TUdpSender(asio::io_context& Io) : FSocket(Io) {}

bool TUdpSender::Open(const TNetworkAddress& Target) {
  Close();
  FTarget = asio::ip::udp::endpoint(Target.Host, Target.Port);
  FName = UdpEndpointName(Target);
  std::error_code Failure;
  FSocket.open(FTarget.protocol(), Failure);
  if (!Failure) FSocket.non_blocking(true, Failure);
  // A directed broadcast (192.168.1.255, say) cannot be told from a host by
  // its address alone, so every IPv4 sender may broadcast; the option only
  // permits it, a unicast goes out as before. Multicast needs no option: the
  // system's defaults (one hop, looped back to this host) suit a test rig.
  if (!Failure && Target.Host.is_v4() && !Target.Host.is_multicast()) {
    FSocket.set_option(asio::socket_base::broadcast(true), Failure);
  }
  if (Failure) {
    FLastError = "cannot send to " + FName + ": " + Failure.message();
    std::error_code Ignored;
    FSocket.close(Ignored);
    return false;
  }
  FLastError.clear();
  return true;
}

void TUdpSender::Close() {
  std::error_code Ignored;
  FSocket.close(Ignored);
}

bool TUdpSender::Send(const std::string& Text) {
  if (!IsOpen()) return false;
  std::string Reason;
  if (Text.size() > MaxMessageBytes) {
    Reason = "longer than one datagram";
  } else {
    std::error_code Failure;
    const size_t Sent = FSocket.send_to(asio::buffer(Text), FTarget, 0, Failure);
    if (!Failure && Sent == Text.size()) {
      for (TUdpSenderObserver* Observer : FObservers) Observer->DatagramSent(Text);
      return true;
    }
    Reason = Failure ? Failure.message() : "cut short";
  }
  for (TUdpSenderObserver* Observer : FObservers) Observer->DatagramDropped(Text, Reason);
  return false;
}
