/*
 * Puts a TTcpServer behind the endpoint interface. The server's client lines and entries go to the
 * receiver's events. Its per-client receipts, writes and drops go to every observer under the
 * client's name. Open and Close notify observers themselves, and Close does so only while the
 * server is listening. SendMessage returns false on both paths, so the receiver never waits for
 * OnOutputIdle from this endpoint.
 */
#include "receiver/tcp_endpoint.h"

TTcpEndpoint::TTcpEndpoint(asio::io_context& Io, const TNetworkAddress& Address, std::string Name,
                           std::chrono::milliseconds StallLimit)
    : FServer(Io, StallLimit), FAddress(Address), FName(std::move(Name)) {
  FServer.SetEvents(this);
  FServer.AddObserver(this);
}

TTcpEndpoint::~TTcpEndpoint() {
  // The server's own log entries of its last clients go nowhere from here.
  FServer.SetEvents(nullptr);
  FServer.RemoveObserver(this);
}

std::string TTcpEndpoint::Name() const {
  if (!FName.empty()) return FName;
  // Before it listens, the server has no name of its own, so the configured address supplies it.
  return IsOpen() ? FServer.Name() : TcpEndpointName(FAddress);
}

bool TTcpEndpoint::Open() {
  if (!FServer.Listen(FAddress)) return false;
  for (TEndpointObserver* Observer : Observers()) Observer->Opened(Name());
  return true;
}

void TTcpEndpoint::Close() {
  if (!IsOpen()) return;
  FServer.Close();
  for (TEndpointObserver* Observer : Observers()) Observer->Closed();
}

bool TTcpEndpoint::SendMessage(const std::string& Bytes) {
  if (FServer.ClientCount() > 0) {
    FServer.SendToAll(Bytes);
    // The bytes are already handed to the clients' sockets, so there is no queued output for
    // OnOutputIdle to report.
    return false;
  }
  // With no clients, observers see the whole message as dropped, with 0 bytes written and an empty
  // client name.
  for (TEndpointObserver* Observer : Observers()) Observer->Written({}, Bytes, 0, true);
  return false;
}

void TTcpEndpoint::ClientLine(TClientId Id, std::string Line) {
  if (FEvents != nullptr) FEvents->OnLine(Id, std::move(Line));
}

void TTcpEndpoint::ServerEntry(const std::string& Text) {
  if (FEvents != nullptr) FEvents->OnEndpointEntry(Text);
}

void TTcpEndpoint::ClientReceived(TClientId, const std::string& Client, std::string_view Bytes) {
  for (TEndpointObserver* Observer : Observers()) Observer->Received(Client, Bytes);
}

void TTcpEndpoint::ClientWritten(TClientId, const std::string& Client, const std::string& Text) {
  for (TEndpointObserver* Observer : Observers()) {
    // A client's write is reported as gone out whole, Text.size() bytes, and not dropped.
    Observer->Written(Client, Text, static_cast<uint32_t>(Text.size()), false);
  }
}

void TTcpEndpoint::ClientDropped(TClientId, const std::string& Client, const std::string& Text) {
  for (TEndpointObserver* Observer : Observers()) Observer->Written(Client, Text, 0, true);
}
