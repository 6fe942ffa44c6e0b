// TControlStream over an Asio stream socket (TCP, or a socket file), for the
// listener backends.
#pragma once

#include <utility>

#include <asio/buffer.hpp>
#include <asio/error.hpp>

#include "control/control_listener.h"

template <typename TSocket>
class TAsioControlStream final : public TControlStream {
 public:
  // Non-blocking mode lets WriteSomeNow return at once with what the socket takes instead of
  // waiting; a failure to set it is ignored.
  explicit TAsioControlStream(TSocket Socket) : FSocket(std::move(Socket)) {
    std::error_code Ignored;
    FSocket.non_blocking(true, Ignored);
  }

  void AsyncReadSome(std::span<char> Buffer, THandler Handler) override {
    FSocket.async_read_some(asio::buffer(Buffer.data(), Buffer.size()), std::move(Handler));
  }
  void AsyncWriteSome(std::string_view Bytes, THandler Handler) override {
    FSocket.async_write_some(asio::buffer(Bytes.data(), Bytes.size()), std::move(Handler));
  }
  std::size_t WriteSomeNow(std::string_view Bytes, std::error_code& Failure) override {
    const std::size_t Written =
        FSocket.write_some(asio::buffer(Bytes.data(), Bytes.size()), Failure);
    // A full socket buffer is not a failure here: it reports zero bytes and a cleared error, so
    // the caller queues the line for the asynchronous path.
    if (Failure == asio::error::would_block || Failure == asio::error::try_again) {
      Failure.clear();
      return 0;
    }
    return Written;
  }
  void Close(bool Reset) override {
    std::error_code Ignored;
    // A zero linger time makes close drop unsent output and reset the connection instead of
    // waiting for the peer to read it.
    if (Reset) FSocket.set_option(asio::socket_base::linger(true, 0), Ignored);
    FSocket.close(Ignored);
  }

 private:
  TSocket FSocket;
};
