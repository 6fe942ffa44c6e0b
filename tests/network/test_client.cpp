/*
 * Implements the test client around one heap-held TState: the constructor opens and connects the
 * socket, then reading and writing run as chains of asio handlers. Each handler holds its own
 * shared_ptr to the state, so one finishing after the client is destroyed still finds its socket
 * and buffers alive. Reads append to Received until an error sets Ended. Writes send only the
 * queue's front at a time, so texts go out whole and in the order given.
 */
#include "test_client.h"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "network/network_address.h"

TTestClient::TTestClient(asio::io_context& Io, const asio::ip::tcp::endpoint& Server, bool Reading,
                         int ReceiveBufferBytes)
    : FState(std::make_shared<TState>(Io)) {
  FState->Socket.open(Server.protocol());
  if (ReceiveBufferBytes > 0) {
    // Set on the open but still unconnected socket, before the connect.
    FState->Socket.set_option(asio::socket_base::receive_buffer_size(ReceiveBufferBytes));
  }
  // The handshake is the kernel's: it completes before the server accepts.
  FState->Socket.connect(Server);
  if (Reading) StartReading();
}

TTestClient::~TTestClient() {
  Close();
}

void TTestClient::Close() {
  std::error_code Ignored;
  FState->Socket.close(Ignored);
}

std::string TTestClient::Name() const {
  const auto Local = FState->Socket.local_endpoint();
  return HostPortName(Local.address(), Local.port());
}

void TTestClient::StartReading() {
  // Keeps a second call from starting a second read chain over the same Buffer.
  if (FState->Reading) return;
  FState->Reading = true;
  Read(FState);
}

// Each completion re-arms the read; the first error, such as end of stream or a close, ends the
// chain and appends nothing.
void TTestClient::Read(const std::shared_ptr<TState>& State) {
  State->Socket.async_read_some(asio::buffer(State->Buffer),
                                [State](const std::error_code& Failure, size_t Count) {
                                  if (Failure) {
                                    State->Ended = true;
                                    return;
                                  }
                                  State->Received.append(State->Buffer, Count);
                                  Read(State);
                                });
}

void TTestClient::Send(std::string Text) {
  FState->Unsent += Text.size();
  FState->Queue.push_back(std::move(Text));
  Write(FState);
}

void TTestClient::Write(const std::shared_ptr<TState>& State) {
  // At most one async_write is in flight, so the front string stays untouched while asio sends it;
  // a Send during a write only queues.
  if (State->Writing || State->Queue.empty()) return;
  State->Writing = true;
  asio::async_write(State->Socket, asio::buffer(State->Queue.front()),
                    [State](const std::error_code& Failure, size_t) {
                      State->Writing = false;
                      // On failure the text stays queued and counted in Unsent; the next Send
                      // starts the chain again from it.
                      if (Failure) return;
                      // Unsent drops by the whole text only once it is fully written: sending "ab"
                      // then "cde" gives 5, then 3, then 0.
                      State->Unsent -= State->Queue.front().size();
                      State->Queue.pop_front();
                      Write(State);
                    });
}

void TTestClient::ShutdownSending() {
  FState->Socket.shutdown(asio::ip::tcp::socket::shutdown_send);
}
