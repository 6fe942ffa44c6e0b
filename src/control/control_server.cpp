/*
 * Accepts control clients, keeps each as a TControlConnection under an id that only grows, and
 * turns each line a connection reports into one response through HandleControlLine. Accept and
 * Accepted form a loop: Accepted arms the next accept, directly or through the loop, on every path
 * except an aborted accept or a listener already gone. Connections call back ConnectionLine and
 * ConnectionEnded; Entry sends log entries to the connections that watch their endpoint. FAlive,
 * held weakly by posted and accept handlers, lets one that runs after the server is gone do
 * nothing.
 */
#include "control/control_server.h"

#include <utility>
#include <vector>

#include <asio/error.hpp>

TControlServer::TControlServer(TEventLoop& Loop, TControlHost& Host, std::function<void()> OnStop,
                               std::chrono::milliseconds StallLimit)
    : FLoop(Loop), FHost(Host), FOnStop(std::move(OnStop)), FStallLimit(StallLimit) {}

TControlServer::~TControlServer() {
  // Reset before Close, so that handlers cancelled by the close, which run later on the loop, find
  // the server gone.
  FAlive.reset();
  Close();
}

bool TControlServer::Listen(const TControlAddress& Address, std::string& Error) {
  Close();
  FListener = MakeControlListener(FLoop.Context(), Address);
  if (!FListener->Listen(Error)) {
    FListener.reset();
    return false;
  }
  Accept();
  return true;
}

void TControlServer::Close() {
  if (FListener) FListener->Close();
  FListener.reset();
  // Closing walks a swapped-out map, so FConnections is already empty and a ConnectionEnded
  // reached during the close erases nothing from the map being walked.
  std::map<uint64_t, std::shared_ptr<TControlConnection>> Connections;
  Connections.swap(FConnections);
  for (auto& [Id, Connection] : Connections) Connection->Close();
}

void TControlServer::Accept() {
  if (!FListener) return;
  FListener->AsyncAccept(
      [this, Alive = std::weak_ptr<int>(FAlive)](const std::error_code& Failure,
                                                 std::unique_ptr<TControlStream> Stream) {
        if (!Alive.expired()) Accepted(Failure, std::move(Stream));
      });
}

void TControlServer::Accepted(const std::error_code& Failure,
                              std::unique_ptr<TControlStream> Stream) {
  // operation_aborted follows a closed listener; no accept is armed again then.
  if (Failure == asio::error::operation_aborted || !FListener) return;
  if (Failure) {
    // Out of descriptors, say: the clients already served go on; the next
    // accept is tried after what else waits on the loop.
    FLoop.Post([this, Alive = std::weak_ptr<int>(FAlive)] {
      if (!Alive.expired()) Accept();
    });
    return;
  }
  if (FConnections.size() >= MaxConnections) {
    // One line says why, as far as the socket takes it at once; then it is
    // closed.
    const std::string Refusal =
        ErrorResponse(nullptr, std::to_string(MaxConnections) +
                                   " control connections are open already; this one is closed") +
        "\n";
    std::error_code Ignored;
    Stream->WriteSomeNow(Refusal, Ignored);
    Stream->Close(false);
    Accept();
    return;
  }
  // Ids start at 1 and only grow, so an ended connection's id is not given to a later one.
  const uint64_t Id = ++FLastId;
  TControlConnectionOwner& Owner = *this;
  auto Connection =
      std::make_shared<TControlConnection>(FLoop, std::move(Stream), Id, Owner, FStallLimit);
  FConnections.emplace(Id, Connection);
  Accept();
  Connection->Start();
}

void TControlServer::ConnectionLine(TControlConnection& Connection, std::string_view Line) {
  // Held: the connection may end on the way.
  const std::shared_ptr<TControlConnection> Held = Connection.shared_from_this();
  // Events are held while this line's response is built and sent, so no event line is queued
  // before that response.
  Connection.HoldEvents(true);
  const TControlOutcome Outcome = HandleControlLine(Line, FHost);
  Connection.Send(Outcome.Response);
  if (Outcome.Watch) Connection.Watch(Outcome.WatchEndpoints);
  Connection.HoldEvents(false);
  if (Outcome.Stop && FOnStop) {
    // Posted, so OnStop runs after this handler returns and the stop response has been handed to
    // the connection.
    FLoop.Post([OnStop = FOnStop, Alive = std::weak_ptr<int>(FAlive)] {
      if (!Alive.expired()) OnStop();
    });
  }
}

void TControlServer::ConnectionEnded(TControlConnection& Connection, bool) {
  FConnections.erase(Connection.Id());
}

void TControlServer::Entry(const std::string& Endpoint, const std::string& Text) {
  if (FConnections.empty()) return;
  // Watchers are collected first and held by shared_ptr, so a send that ends a connection and
  // erases it from the map does not disturb the walk.
  std::vector<std::shared_ptr<TControlConnection>> Watching;
  for (const auto& [Id, Connection] : FConnections) {
    if (Connection->Watches(Endpoint)) Watching.push_back(Connection);
  }
  if (Watching.empty()) return;
  const std::string Event = EntryEvent(Endpoint, Text);
  for (const auto& Connection : Watching) Connection->SendEvent(Event);
}
