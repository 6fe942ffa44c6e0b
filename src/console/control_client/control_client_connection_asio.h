// The connection over any Asio stream socket, and the TCP connect both
// platforms share; included by the platform backends only.
#pragma once

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <memory>
#include <string>
#include <utility>

#include "console/control_client/control_client_connection.h"

template <class TSocket>
class TAsioControlClientConnection final : public TControlClientConnection {
 public:
  explicit TAsioControlClientConnection(TSocket Socket) : FSocket(std::move(Socket)) {}

  void Write(const std::string& Bytes) override { asio::write(FSocket, asio::buffer(Bytes)); }

  void AsyncReadLine(TLineHandler Handler) override {
    asio::async_read_until(
        FSocket, asio::dynamic_buffer(FBuffer), '\n',
        [this, Handler = std::move(Handler)](const std::error_code& Error, size_t Length) {
          if (Error) {
            Handler(Error, {});
            return;
          }
          std::string Line = FBuffer.substr(0, Length - 1);
          FBuffer.erase(0, Length);
          if (!Line.empty() && Line.back() == '\r') Line.pop_back();
          Handler({}, std::move(Line));
        });
  }

  void Close() override {
    std::error_code Ignored;
    FSocket.close(Ignored);
  }

 private:
  TSocket FSocket;
  std::string FBuffer;  // bytes read beyond the lines handed on
};

inline std::unique_ptr<TControlClientConnection> ConnectControlChannelTcp(
    asio::io_context& Loop, const TControlAddress& Address) {
  asio::ip::tcp::socket Socket(Loop);
  Socket.connect(asio::ip::tcp::endpoint(Address.Tcp.Host, Address.Tcp.Port));
  // One small request, then lines as they come: nothing to gather.
  Socket.set_option(asio::ip::tcp::no_delay(true));
  return std::make_unique<TAsioControlClientConnection<asio::ip::tcp::socket>>(std::move(Socket));
}
