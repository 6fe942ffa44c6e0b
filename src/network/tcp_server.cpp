/*
 * Serves one listening TCP address: Listen opens the acceptor and starts a chain of accepts, each
 * of which arms the next, and every accepted socket becomes a TTcpConnection kept in FClients
 * under an id that only grows. The server is each connection's owner, so reads, framed lines,
 * writes and ends come back through the private overrides, which hand them to the observers or to
 * FEvents. An ended connection leaves the map through Remove, which logs and tells FEvents.
 * Acceptor handlers capture a weak reference to FAlive, so any that run after the destructor do
 * nothing.
 */
#include "network/tcp_server.h"

#include <algorithm>
#include <utility>

#include <asio/error.hpp>
#include <asio/ip/v6_only.hpp>

#include "network/listen_options.h"

namespace {

// How long to wait before accepting again after an accept failed, so that a
// lack of descriptors does not spin the loop.
constexpr std::chrono::seconds AcceptRetryDelay(1);

}  // namespace

TTcpServer::TTcpServer(asio::io_context& Io, std::chrono::milliseconds StallLimit)
    : FStallLimit(StallLimit), FAcceptor(Io), FAcceptRetry(Io) {}

TTcpServer::~TTcpServer() {
  // First, so that an accept or retry handler already queued finds FAlive expired and cannot call
  // into a dying server.
  FAlive.reset();
  std::error_code Ignored;
  FAcceptor.close(Ignored);
  FAcceptRetry.cancel();
  // Close tells no owner, so clients leave here with no log entry and no ClientDisconnected.
  for (auto& [Id, Connection] : FClients) Connection->Close();
}

uint16_t TTcpServer::Port() const {
  std::error_code Failure;
  const auto Local = FAcceptor.local_endpoint(Failure);
  // 0 when the acceptor is not open or not bound.
  return Failure ? 0 : Local.port();
}

bool TTcpServer::Listen(const TNetworkAddress& Address) {
  // Listening again first drops the old acceptor and every client.
  Close();
  const asio::ip::tcp::endpoint Endpoint(Address.Host, Address.Port);
  std::error_code Failure;
  FAcceptor.open(Endpoint.protocol(), Failure);
  if (!Failure) PrepareToListen(FAcceptor, Failure);
  // "[::]" takes IPv4 clients as well, on every platform alike.
  if (!Failure && Address.Host.is_v6() && Address.Host.is_unspecified()) {
    FAcceptor.set_option(asio::ip::v6_only(false), Failure);
  }
  if (!Failure) FAcceptor.bind(Endpoint, Failure);
  if (!Failure) FAcceptor.listen(asio::socket_base::max_listen_connections, Failure);
  // A failure at any step closes the acceptor, so IsListening() stays false.
  if (Failure) {
    FLastError = "cannot listen on " + TcpEndpointName(Address) + ": " + Failure.message();
    std::error_code Ignored;
    FAcceptor.close(Ignored);
    return false;
  }
  // Port() reads the bound socket, so a request for port 0 is named with the port the system
  // picked.
  FName = TcpEndpointName({Address.Host, Port()});
  FLastError.clear();
  Accept();
  return true;
}

void TTcpServer::Close() {
  std::error_code Ignored;
  FAcceptor.close(Ignored);
  FAcceptRetry.cancel();
  // Iterates a copy of the ids, since Disconnect erases from FClients.
  for (const TClientId Id : Clients()) Disconnect(Id);
}

void TTcpServer::Accept() {
  // After Close no new accept is started.
  if (!FAcceptor.is_open()) return;
  FAcceptor.async_accept([this, Alive = std::weak_ptr<int>(FAlive)](const std::error_code& Failure,
                                                                    asio::ip::tcp::socket Peer) {
    if (!Alive.expired()) Accepted(Failure, std::move(Peer));
  });
}

void TTcpServer::Accepted(const std::error_code& Failure, asio::ip::tcp::socket Peer) {
  // Closing the acceptor aborts the pending accept; that ends the chain without a retry.
  if (Failure == asio::error::operation_aborted || !FAcceptor.is_open()) return;
  if (Failure) {
    Log("Accepting a client failed: " + Failure.message() + ".");
    FAcceptRetry.expires_after(AcceptRetryDelay);
    FAcceptRetry.async_wait(
        [this, Alive = std::weak_ptr<int>(FAlive)](const std::error_code& Ended) {
          // A nonzero Ended means Close or the destructor cancelled the retry, so accepting stays
          // stopped.
          if (!Alive.expired() && !Ended) Accept();
        });
    return;
  }
  std::error_code Gone;
  const asio::ip::tcp::endpoint Remote = Peer.remote_endpoint(Gone);
  // remote_endpoint fails when the peer is already gone; the socket is dropped with no log entry.
  if (Gone) {  // it left before it was served
    Accept();
    return;
  }
  const std::string Name = HostPortName(Remote.address(), Remote.port());
  // With 64 clients connected, the 65th is accepted only to be closed.
  if (FClients.size() >= MaxClients) {
    std::error_code Ignored;
    Peer.close(Ignored);
    Log("Client " + Name + " refused: " + std::to_string(MaxClients) +
        " clients are connected already.");
    Accept();
    return;
  }
  // Ids start at 1 and are never reused while the server lives.
  const TClientId Id = ++FLastId;
  TTcpConnectionOwner& Owner = *this;
  auto Connection = std::make_shared<TTcpConnection>(std::move(Peer), Id, Name, Owner, FStallLimit);
  Connection->SetPace(FPaceBaud);
  FClients.emplace(Id, Connection);
  Accept();
  Log("Client " + Name + " connected.");
  if (FEvents != nullptr) FEvents->ClientConnected(Id, Name);
  // Only now, so that its first line never comes before its connect.
  if (FClients.count(Id) != 0) Connection->Start();
}

size_t TTcpServer::SendToAll(const std::string& Text) {
  size_t Taken = 0;
  // A copy: a client whose write fails leaves the map on the way.
  std::vector<std::shared_ptr<TTcpConnection>> Each;
  Each.reserve(FClients.size());
  for (const auto& [Id, Connection] : FClients) Each.push_back(Connection);
  // Counts only the connections whose Send took the message; the others dropped it whole or had
  // ended.
  for (const auto& Connection : Each) Taken += Connection->Send(Text) ? 1 : 0;
  return Taken;
}

bool TTcpServer::SendTo(TClientId Id, const std::string& Text) {
  const auto Found = FClients.find(Id);
  if (Found == FClients.end()) return false;
  // A copy, because a failing Send can end the connection and erase its map entry while it runs.
  const std::shared_ptr<TTcpConnection> Connection = Found->second;
  return Connection->Send(Text);
}

void TTcpServer::Disconnect(TClientId Id) {
  const auto Found = FClients.find(Id);
  if (Found == FClients.end()) return;
  Found->second->Close();
  // Close tells the owner nothing, so the log entry and ClientDisconnected come from here.
  Remove(Id, false);
}

std::vector<TClientId> TTcpServer::Clients() const {
  std::vector<TClientId> Ids;
  Ids.reserve(FClients.size());
  for (const auto& [Id, Connection] : FClients) Ids.push_back(Id);
  return Ids;
}

std::string TTcpServer::ClientName(TClientId Id) const {
  const auto Found = FClients.find(Id);
  return Found == FClients.end() ? std::string() : Found->second->Name();
}

void TTcpServer::AddObserver(TTcpServerObserver* Observer) {
  FObservers.push_back(Observer);
}

void TTcpServer::RemoveObserver(TTcpServerObserver* Observer) {
  std::erase(FObservers, Observer);
}

void TTcpServer::Log(const std::string& Entry) {
  if (FEvents != nullptr) FEvents->ServerEntry(Entry);
}

std::string TTcpServer::StallLimitText() const {
  const auto Count = FStallLimit.count();
  // 30000 ms gives "30 s"; 1500 ms gives "1500 ms".
  return Count % 1000 == 0 ? std::to_string(Count / 1000) + " s" : std::to_string(Count) + " ms";
}

// The connection is closed already; it leaves the map here (the handlers
// still under way keep it alive until they have run).
void TTcpServer::Remove(TClientId Id, bool Stalled) {
  const auto Found = FClients.find(Id);
  // A connection already removed is ignored, so a second notice does nothing.
  if (Found == FClients.end()) return;
  // Copied before the erase, which may destroy the connection.
  const std::string Name = Found->second->Name();
  FClients.erase(Found);
  if (Stalled) Log("Client " + Name + " took no data for " + StallLimitText() + ".");
  Log("Client " + Name + " disconnected.");
  if (FEvents != nullptr) FEvents->ClientDisconnected(Id, Name);
}

void TTcpServer::ConnectionReceived(TTcpConnection& Connection, std::string_view Bytes) {
  for (TTcpServerObserver* Observer : FObservers) {
    Observer->ClientReceived(Connection.Id(), Connection.Name(), Bytes);
  }
}

void TTcpServer::ConnectionLine(TTcpConnection& Connection, std::string Line) {
  // With no events sink the line is dropped.
  if (FEvents == nullptr) return;
  try {
    FEvents->ClientLine(Connection.Id(), std::move(Line));
  } catch (...) {
    // The owner's errors concern its own line only.
  }
}

void TTcpServer::ConnectionWritten(TTcpConnection& Connection, const std::string& Text,
                                   bool Dropped) {
  for (TTcpServerObserver* Observer : FObservers) {
    if (Dropped) {
      Observer->ClientDropped(Connection.Id(), Connection.Name(), Text);
    } else {
      Observer->ClientWritten(Connection.Id(), Connection.Name(), Text);
    }
  }
}

void TTcpServer::ConnectionEnded(TTcpConnection& Connection, bool Stalled) {
  Remove(Connection.Id(), Stalled);
}
