#include "network/listen_options.h"

#include <winsock2.h>

// On Windows SO_REUSEADDR would let this socket take over a port another one
// listens on; SO_EXCLUSIVEADDRUSE keeps the port to this socket alone.
void PrepareToListen(asio::ip::tcp::acceptor& Acceptor, std::error_code& Failure) {
  using TExclusiveAddressUse =
      asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  Acceptor.set_option(TExclusiveAddressUse(true), Failure);
}
