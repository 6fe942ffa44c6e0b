// What a listening socket needs before it binds, by platform: a new run must
// be able to listen again at once on the port of one that has just ended, and
// a port another socket listens on must stay refused.
#pragma once

#include <system_error>

#include <asio/ip/tcp.hpp>

void PrepareToListen(asio::ip::tcp::acceptor& Acceptor, std::error_code& Failure);
