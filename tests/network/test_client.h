// A TCP client for the tests, on the same io_context as the server under
// test: it connects at once, writes what it is given in order, and (unless
// told not to) reads everything the server sends.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

class TTestClient {
 public:
  // ReceiveBufferBytes: a small one makes a client that does not read fill
  // up soon; 0 keeps the system's.
  TTestClient(asio::io_context& Io, const asio::ip::tcp::endpoint& Server, bool Reading = true,
              int ReceiveBufferBytes = 0);
  ~TTestClient();
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  // Queues Text to be written after what is queued already.
  void Send(std::string Text);
  // Starts reading (for a client made not to read).
  void StartReading();
  // Sends no more: the server reads the end of its input.
  void ShutdownSending();
  void Close();

  // "HOST:PORT" of this client as the server names it.
  std::string Name() const;
  const std::string& Received() const { return FState->Received; }
  // What was received so far, which is forgotten.
  std::string TakeReceived() { return std::exchange(FState->Received, {}); }
  bool Ended() const { return FState->Ended; }  // the server closed the connection
  size_t Unsent() const { return FState->Unsent; }

 private:
  struct TState {
    asio::ip::tcp::socket Socket;
    std::string Received;
    bool Ended = false;
    bool Reading = false;
    std::deque<std::string> Queue;
    size_t Unsent = 0;
    bool Writing = false;
    char Buffer[65536];
    explicit TState(asio::io_context& Io) : Socket(Io) {}
  };
  static void Read(const std::shared_ptr<TState>& State);
  static void Write(const std::shared_ptr<TState>& State);

  // Shared with the handlers still under way when the client goes.
  std::shared_ptr<TState> FState;
};
