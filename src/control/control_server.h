// TControlServer: the control channel's listener and its connections, on the
// program's one event loop. Each line a client sends is one request, handed
// to HandleControlLine with the host's receivers; its one response goes back
// on that connection's own write queue. Up to MaxConnections clients at once
// (a further one is told so in one error line and closed); a client that
// takes nothing of its pending responses and events for the no-progress
// limit is closed, as a slow TCP client of a receiver is. Nothing a client
// sends or fails to read ever waits on the loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "control/control_address.h"
#include "control/control_commands.h"
#include "control/control_connection.h"
#include "control/control_listener.h"
#include "loop/event_loop.h"

class TControlServer final : private TControlConnectionOwner {
 public:
  static constexpr std::size_t MaxConnections = 16;
  static constexpr std::chrono::milliseconds DefaultStallLimit = std::chrono::seconds(30);

  // Loop and Host must outlive the server. OnStop runs through the loop
  // after a stop request's response has been handed to its socket.
  TControlServer(TEventLoop& Loop, TControlHost& Host, std::function<void()> OnStop,
                 std::chrono::milliseconds StallLimit = DefaultStallLimit);
  ~TControlServer() override;
  TControlServer(const TControlServer&) = delete;
  TControlServer& operator=(const TControlServer&) = delete;

  // False with Error naming the address.
  bool Listen(const TControlAddress& Address, std::string& Error);
  // Stops listening and closes every connection (a socket file is removed).
  void Close();

  // A log entry of the endpoint named Endpoint, for the connections that
  // watch it.
  void Entry(const std::string& Endpoint, const std::string& Text);

  std::size_t ConnectionCount() const { return FConnections.size(); }

 private:
  void Accept();
  void Accepted(const std::error_code& Failure, std::unique_ptr<TControlStream> Stream);
  void ConnectionLine(TControlConnection& Connection, std::string_view Line) override;
  void ConnectionEnded(TControlConnection& Connection, bool Stalled) override;

  TEventLoop& FLoop;
  TControlHost& FHost;
  const std::function<void()> FOnStop;
  const std::chrono::milliseconds FStallLimit;
  std::unique_ptr<TControlListener> FListener;
  uint64_t FLastId = 0;
  std::map<uint64_t, std::shared_ptr<TControlConnection>> FConnections;
  // Handlers of the listener hold it weakly: once the server is gone, one
  // that still runs does nothing.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
