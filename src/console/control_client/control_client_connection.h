// The client's one connection to a control channel, on an Asio io_context.
// Connecting and writing the request block (the client is a process of its
// own with nothing else to do); lines are read asynchronously, so that an
// interruption can end a watch that waits for its next event.
#pragma once

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "console/control_client/control_command_line.h"

class TControlClientConnection {
 public:
  using TLineHandler = std::function<void(const std::error_code& Error, std::string Line)>;

  virtual ~TControlClientConnection() = default;

  // Writes all of Bytes; throws std::system_error.
  virtual void Write(const std::string& Bytes) = 0;
  // Hands the next line, without its line end, to Handler; an error
  // (asio::error::eof for a closed channel) when there is none.
  virtual void AsyncReadLine(TLineHandler Handler) = 0;
  // Ends the connection; a read in progress completes with an error.
  virtual void Close() = 0;
};

// Connects to Address; throws std::system_error. One backend file per
// platform: socket files are POSIX only.
std::unique_ptr<TControlClientConnection> ConnectControlChannel(asio::io_context& Loop,
                                                                const TControlAddress& Address);
