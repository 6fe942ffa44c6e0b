// A TCP listener as a receiver's endpoint: like a receiver's network port, it
// streams to whoever is connected (nobody, one client or many) and answers
// each client's lines to that client only. Clients come and go with log
// entries of their own; one that stops reading misses messages whole and is
// disconnected at the server's no-progress limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "network/network_address.h"
#include "network/tcp_server.h"

// On Windows, Asio brings in windows.h, whose SendMessage macro would give
// the endpoint's SendMessage another name here than in the interface.
#ifdef SendMessage
#undef SendMessage
#endif
#include "receiver/receiver_endpoint.h"

class TTcpEndpoint final : public TReceiverEndpoint,
                           private TTcpServerEvents,
                           private TTcpServerObserver {
 public:
  // Io must outlive the endpoint. Name: as the operator wrote the address
  // ("tcp:[::ffff:192.0.2.1]:10110"); empty for the address's own name.
  TTcpEndpoint(asio::io_context& Io, const TNetworkAddress& Address, std::string Name = {},
               std::chrono::milliseconds StallLimit = TTcpServer::DefaultStallLimit);
  ~TTcpEndpoint() override;

  TTcpServer& Server() { return FServer; }

  void SetEvents(TEndpointEvents* Events) override { FEvents = Events; }
  // "tcp:HOST:PORT"; without a name given, the port is the real one once
  // open (port 0 asks the system for one).
  std::string Name() const override;
  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return FServer.IsListening(); }
  std::optional<std::size_t> ClientCount() const override { return FServer.ClientCount(); }
  std::string LastErrorText() const override { return FServer.LastErrorText(); }
  // With nobody connected, the message is recorded as dropped, as on a
  // virtual port that nobody holds open.
  bool SendMessage(const std::string& Bytes) override;
  void Reply(TClientId Client, const std::string& Bytes) override { FServer.SendTo(Client, Bytes); }

 private:
  void ClientLine(TClientId Id, std::string Line) override;
  void ServerEntry(const std::string& Text) override;

  void ClientReceived(TClientId Id, const std::string& Client, std::string_view Bytes) override;
  void ClientWritten(TClientId Id, const std::string& Client, const std::string& Text) override;
  void ClientDropped(TClientId Id, const std::string& Client, const std::string& Text) override;

  TTcpServer FServer;
  const TNetworkAddress FAddress;
  const std::string FName;
  TEndpointEvents* FEvents = nullptr;
};
