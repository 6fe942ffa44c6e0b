#include "network/listen_options.h"

// SO_REUSEADDR lets the port be bound while connections of an ended run
// linger in TIME_WAIT; a port that another socket listens on is still refused.
void PrepareToListen(asio::ip::tcp::acceptor& Acceptor, std::error_code& Failure) {
  Acceptor.set_option(asio::socket_base::reuse_address(true), Failure);
}
