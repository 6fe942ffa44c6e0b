/*
 * Adapts a UDP sender to the receiver-endpoint interface. The endpoint is the sender's observer
 * from construction to destruction, and it passes sent and dropped datagrams on to its own
 * observers as Written reports.
 */
#include "receiver/udp_endpoint.h"

TUdpEndpoint::TUdpEndpoint(asio::io_context& Io, const TNetworkAddress& Target, std::string Name)
    : FSender(Io),
      FTarget(Target),
      FName(Name.empty() ? UdpEndpointName(Target) : std::move(Name)) {
  FSender.AddObserver(this);
}

TUdpEndpoint::~TUdpEndpoint() {
  FSender.RemoveObserver(this);
}

bool TUdpEndpoint::Open() {
  if (!FSender.Open(FTarget)) return false;
  for (TEndpointObserver* Observer : Observers()) Observer->Opened(Name());
  return true;
}

void TUdpEndpoint::Close() {
  // Closing an endpoint that is not open does nothing, so observers get one Closed per Open.
  if (!IsOpen()) return;
  FSender.Close();
  for (TEndpointObserver* Observer : Observers()) Observer->Closed();
}

void TUdpEndpoint::DatagramSent(const std::string& Text) {
  for (TEndpointObserver* Observer : Observers()) {
    Observer->Written({}, Text, static_cast<uint32_t>(Text.size()), false);
  }
}

void TUdpEndpoint::DatagramDropped(const std::string& Text, const std::string&) {
  // A dropped datagram is reported with a count of 0, and the sender's reason is not passed on.
  for (TEndpointObserver* Observer : Observers()) Observer->Written({}, Text, 0, true);
}
