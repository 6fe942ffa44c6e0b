/*
 * Opens a control connection on POSIX: a TCP-kind address goes to the shared TCP connect, and any
 * other kind connects a local stream socket to Address.Path.
 */
#include <asio/local/stream_protocol.hpp>

#include "console/control_client/control_connection_asio.h"

std::unique_ptr<TControlConnection> ConnectControl(asio::io_context& Loop,
                                                   const TControlAddress& Address) {
  if (Address.Kind == TControlAddress::TKind::Tcp) return ConnectControlTcp(Loop, Address);
  using TLocal = asio::local::stream_protocol;
  TLocal::socket Socket(Loop);
  Socket.connect(TLocal::endpoint(Address.Path));
  return std::make_unique<TAsioControlConnection<TLocal::socket>>(std::move(Socket));
}
