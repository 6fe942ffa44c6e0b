// TTcpServer: one TCP endpoint of a receiver. It listens on one address and
// serves up to MaxClients clients on the owner's io_context: every received
// byte framed into lines as on a serial line, each line handed to the owner
// with the client it came from; messages to all clients or to one, each
// going out whole or, to a client whose socket has not yet taken its earlier
// output, not at all. Everything runs on the thread that runs the
// io_context; nothing waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "network/network_address.h"
#include "network/tcp_connection.h"

// What a server tells its owner. Every call comes from the thread that runs
// the io_context, never after SetEvents(nullptr) nor once the server is gone.
class TTcpServerEvents {
 public:
  virtual ~TTcpServerEvents() = default;
  // A line from a client, without its CR LF, as on a serial line. An
  // exception it throws concerns that line only and is dropped.
  virtual void ClientLine(TClientId Id, std::string Line) = 0;
  // A log entry's text, without a stamp, e.g. "Client 127.0.0.1:40112
  // connected."
  virtual void ServerEntry(const std::string& Text) = 0;
  // Client is "HOST:PORT"; each is told after its log entry. A client
  // disconnected from ClientConnected gets no line.
  virtual void ClientConnected(TClientId /*Id*/, const std::string& /*Client*/) {}
  virtual void ClientDisconnected(TClientId /*Id*/, const std::string& /*Client*/) {}
};

// Watches the clients' traffic, for a record of it; it changes nothing.
// Client is the client's name, "HOST:PORT".
class TTcpServerObserver {
 public:
  virtual ~TTcpServerObserver() = default;
  // What one completed read from a client delivered.
  virtual void ClientReceived(TClientId /*Id*/, const std::string& /*Client*/,
                              std::string_view /*Bytes*/) {}
  // A message taken to go out to a client; it goes out whole unless the
  // client goes away first.
  virtual void ClientWritten(TClientId /*Id*/, const std::string& /*Client*/,
                             const std::string& /*Text*/) {}
  // A message left out whole for a client whose earlier output is pending.
  virtual void ClientDropped(TClientId /*Id*/, const std::string& /*Client*/,
                             const std::string& /*Text*/) {}
};

class TTcpServer final : private TTcpConnectionOwner {
 public:
  // A further client is accepted and closed at once.
  static constexpr size_t MaxClients = 64;
  // A client whose socket takes no byte of pending output for this long is
  // disconnected.
  static constexpr std::chrono::milliseconds DefaultStallLimit = std::chrono::seconds(30);

  // Clients connected from now on get their bytes at the rate of a serial
  // line of BaudRate (TTcpConnection::SetPace); 0 for no pace.
  void SetPace(uint32_t BaudRate) { FPaceBaud = BaudRate; }

  // Io must outlive the server; its handlers run the server's work.
  explicit TTcpServer(asio::io_context& Io,
                      std::chrono::milliseconds StallLimit = DefaultStallLimit);
  // Closes every socket; nothing is told from here on.
  ~TTcpServer() override;
  TTcpServer(const TTcpServer&) = delete;
  TTcpServer& operator=(const TTcpServer&) = delete;

  // Events must stay alive while they are set; nullptr for none.
  void SetEvents(TTcpServerEvents* Events) { FEvents = Events; }

  // Listens on Address (port 0: one the system picks) and accepts clients
  // from then on. False when it cannot, with LastErrorText() naming the
  // address, e.g. "cannot listen on tcp:127.0.0.1:10110: Address already in
  // use".
  bool Listen(const TNetworkAddress& Address);
  // Stops listening and disconnects every client, each with its log entry.
  void Close();
  bool IsListening() const { return FAcceptor.is_open(); }
  // "tcp:HOST:PORT" as listening: the port is the real one after Listen.
  const std::string& Name() const { return FName; }
  uint16_t Port() const;
  const std::string& LastErrorText() const { return FLastError; }

  // Sends Text to every client, in the order they connected; returns how
  // many took it (the others dropped it whole). A message taken goes out
  // whole unless the connection itself ends first (the client leaves, or is
  // reset at its no-progress limit).
  size_t SendToAll(const std::string& Text);
  // Sends Text to one client alike; false when dropped or the client is gone.
  bool SendTo(TClientId Id, const std::string& Text);
  // Disconnects a client, with its log entry.
  void Disconnect(TClientId Id);

  size_t ClientCount() const { return FClients.size(); }
  // The connected clients, in the order they connected.
  std::vector<TClientId> Clients() const;
  // "HOST:PORT" of a connected client; empty when there is none with Id.
  std::string ClientName(TClientId Id) const;

  // Observers are told in the order they were added; each must outlive its
  // membership.
  void AddObserver(TTcpServerObserver* Observer);
  void RemoveObserver(TTcpServerObserver* Observer);

 private:
  void Accept();
  void Accepted(const std::error_code& Failure, asio::ip::tcp::socket Peer);
  void Log(const std::string& Entry);
  void Remove(TClientId Id, bool Stalled);
  std::string StallLimitText() const;

  void ConnectionReceived(TTcpConnection& Connection, std::string_view Bytes) override;
  void ConnectionLine(TTcpConnection& Connection, std::string Line) override;
  void ConnectionWritten(TTcpConnection& Connection, const std::string& Text,
                         bool Dropped) override;
  void ConnectionEnded(TTcpConnection& Connection, bool Stalled) override;

  const std::chrono::milliseconds FStallLimit;
  uint32_t FPaceBaud = 0;
  asio::ip::tcp::acceptor FAcceptor;
  asio::steady_timer FAcceptRetry;  // after an accept failed (out of descriptors, say)
  std::string FName;
  std::string FLastError;
  TClientId FLastId = 0;
  std::map<TClientId, std::shared_ptr<TTcpConnection>> FClients;
  TTcpServerEvents* FEvents = nullptr;
  std::vector<TTcpServerObserver*> FObservers;
  // Handlers of the acceptor hold a weak reference: once the server is
  // gone, a handler that still runs finds it expired and does nothing.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
