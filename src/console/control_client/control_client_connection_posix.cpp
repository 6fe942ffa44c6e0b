/*
 * Opens the client's connection on POSIX: a TCP address goes to the shared TCP connect, a unix
 * address to a local stream socket at Address.Path.
 */
#include <asio/local/stream_protocol.hpp>

#include "console/control_client/control_client_connection_asio.h"

std::unique_ptr<TControlClientConnection> ConnectControlChannel(asio::io_context& Loop,
                                                                const TControlAddress& Address) {
  if (!Address.IsUnix) return ConnectControlChannelTcp(Loop, Address);
  using TLocal = asio::local::stream_protocol;
  TLocal::socket Socket(Loop);
  // A connect that fails throws here, so no connection is returned.
  Socket.connect(TLocal::endpoint(Address.Path));
  return std::make_unique<TAsioControlClientConnection<TLocal::socket>>(std::move(Socket));
}
