// A TTcpServer on an io_context of the test's own, listening on a port the
// system picks, which answers "$Q..." lines with "R " and the line to the
// client that sent them and keeps its log entries and the names of the
// clients that came and went.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "io_wait.h"
#include "network/tcp_server.h"
#include "test_client.h"

class TcpServerFixture : public testing::Test, public TTcpServerEvents {
 protected:
  // Skips the test where the host has no such address (no IPv6, say).
  void StartServer(const char* Host = "127.0.0.1",
                   std::chrono::milliseconds StallLimit = TTcpServer::DefaultStallLimit) {
    Server = std::make_unique<TTcpServer>(Io, StallLimit);
    Server->SetEvents(this);
    if (!Server->Listen({asio::ip::make_address(Host), 0})) {
      if (std::string(Host).find(':') != std::string::npos) {
        GTEST_SKIP() << "no IPv6 here: " << Server->LastErrorText();
      }
      FAIL() << Server->LastErrorText();
    }
    ServerEndpoint = {asio::ip::make_address(Host), Server->Port()};
  }

  void ClientLine(TClientId Id, std::string Line) override {
    ++LinesHandled;
    if (Line.rfind("$Q", 0) == 0) Server->SendTo(Id, "R " + Line + "\r\n");
  }
  void ServerEntry(const std::string& Text) override { Log.push_back(Text); }
  void ClientConnected(TClientId, const std::string& Client) override {
    Connected.push_back(Client);
  }
  void ClientDisconnected(TClientId, const std::string& Client) override {
    Disconnected.push_back(Client);
  }

  bool Logged(const std::string& Entry) const {
    return std::find(Log.begin(), Log.end(), Entry) != Log.end();
  }

  bool WaitForClients(size_t Count) {
    return RunUntil(Io, [&] { return Server->ClientCount() == Count; });
  }

  asio::io_context Io;
  asio::executor_work_guard<asio::io_context::executor_type> Work = asio::make_work_guard(Io);
  std::unique_ptr<TTcpServer> Server;
  asio::ip::tcp::endpoint ServerEndpoint;
  std::vector<std::string> Log;
  std::vector<std::string> Connected;
  std::vector<std::string> Disconnected;
  size_t LinesHandled = 0;
};
