// The sockets of the control channel: a listener and its connected streams,
// TCP on every platform and a socket file on POSIX systems (one backend file
// per platform: control_listener_posix.cpp, control_listener_win32.cpp).
// Everything runs on the loop's io_context and nothing waits.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/io_context.hpp>

#include "control/control_address.h"

// One connected client.
class TControlStream {
 public:
  using THandler = std::function<void(const std::error_code& Failure, std::size_t Count)>;
  virtual ~TControlStream() = default;
  // The buffers must stay alive until the handler runs.
  virtual void AsyncReadSome(std::span<char> Buffer, THandler Handler) = 0;
  virtual void AsyncWriteSome(std::string_view Bytes, THandler Handler) = 0;
  // What the socket takes at once, without waiting.
  virtual std::size_t WriteSomeNow(std::string_view Bytes, std::error_code& Failure) = 0;
  // Closes the socket; a client that has stopped reading is reset rather
  // than left with what waits for it.
  virtual void Close(bool Reset) = 0;
};

class TControlListener {
 public:
  using TAcceptHandler =
      std::function<void(const std::error_code& Failure, std::unique_ptr<TControlStream> Stream)>;
  virtual ~TControlListener() = default;
  // False with Error naming the address ("cannot listen on ...: Address
  // already in use").
  virtual bool Listen(std::string& Error) = 0;
  virtual void AsyncAccept(TAcceptHandler Handler) = 0;
  // Stops listening; a socket file made by Listen is removed.
  virtual void Close() = 0;
};

std::unique_ptr<TControlListener> MakeControlListener(asio::io_context& Io,
                                                      const TControlAddress& Address);
// The TCP listener, the same on every platform (control_listener_tcp.cpp).
std::unique_ptr<TControlListener> MakeTcpControlListener(asio::io_context& Io,
                                                         const TControlAddress& Address);
