// Where an endpoint option of the command line becomes a receiver's
// endpoint: the one place that knows every kind of endpoint.
#pragma once

#include <memory>
#include <string>

#include "console/cli/command_line.h"
#include "console/session/device_link.h"
#include "receiver/receiver_endpoint.h"
#include "receiver/serial_endpoint.h"

class TEventLoop;

// One endpoint of a run without a window, made from its option.
struct TMadeEndpoint {
  std::unique_ptr<TReceiverEndpoint> Endpoint;  // nullptr when it could not be made
  std::string Name;                             // TEndpointOption::Name, with a virtual port's path
  std::unique_ptr<TDeviceLink> Link;            // a --virtual's --link, kept while it runs
  int ExitStatus = 0;                           // when it could not be made
  std::string Error;                            // when it could not be made, for standard error
};

// A virtual port is made at once, and the path that the device under test
// opens is written as one line to standard error; the others are opened when
// their receiver connects. Every endpoint does its work on Loop. BaudRate is
// the line's rate: a serial port's, and with Pace the rate at which a virtual
// port, and each client of a TCP endpoint, gets its bytes.
TMadeEndpoint MakeEndpoint(const TEndpointOption& Option, TEventLoop& Loop, bool Pace = false,
                           uint32_t BaudRate = DefaultLineBaudRate);
