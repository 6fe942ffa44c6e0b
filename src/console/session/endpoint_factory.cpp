#include "console/session/endpoint_factory.h"

#include <iostream>

#include "loop/event_loop.h"
#include "receiver/serial_endpoint.h"
#include "receiver/tcp_endpoint.h"
#include "receiver/udp_endpoint.h"
#include "serial/com.h"
#include "serial/paced_device.h"
#include "serial/virtual_port.h"

namespace {

TMadeEndpoint Failed(int ExitStatus, std::string Error) {
  TMadeEndpoint Made;
  Made.ExitStatus = ExitStatus;
  Made.Error = std::move(Error);
  return Made;
}

// A port by its number, or a device by its path.
TMadeEndpoint MakeSerialEndpoint(const TEndpointOption& Option, TSerialEndpoint::TTarget Target,
                                 uint32_t BaudRate, TEventLoop& Loop) {
  TMadeEndpoint Made;
  Made.Endpoint = std::make_unique<TSerialEndpoint>(
      std::make_unique<TCom>(Loop, CreateSerialDevice(Loop)), std::move(Target), BaudRate);
  Made.Name = Option.Name();
  return Made;
}

// The paced device takes the rate the endpoint sets at its opening.
TMadeEndpoint MakeVirtualEndpoint(const TEndpointOption& Option, bool Pace, uint32_t BaudRate,
                                  TEventLoop& Loop) {
  std::string DevicePath;
  std::string Error;
  std::unique_ptr<TSerialDevice> Device = CreateVirtualSerialDevice(Loop, DevicePath, Error);
  if (!Device) return Failed(ExitPortFailed, Error);
  if (Pace) Device = std::make_unique<TPacedDevice>(Loop, std::move(Device));
  TMadeEndpoint Made;
  if (Option.LinkPath) {
    Made.Link = TDeviceLink::Make(*Option.LinkPath, DevicePath, Error);
    if (!Made.Link) return Failed(ExitBadArguments, "option '--link': " + Error);
  }
  std::cerr << DevicePath << "\n" << std::flush;
  auto Com = std::make_unique<TCom>(Loop, std::move(Device));
  Made.Endpoint = std::make_unique<TSerialEndpoint>(std::move(Com), DevicePath, BaudRate);
  Made.Name = Option.LinkPath.value_or(DevicePath);
  return Made;
}

// The command line checked the address's text without the network library;
// the network library's parse is the one that opens the socket. The endpoint
// keeps the command line's name, the address as the operator wrote it, so
// that log lines and transcript records match the option given.
TMadeEndpoint MakeNetworkEndpoint(const TEndpointOption& Option, bool Pace, uint32_t BaudRate,
                                  TEventLoop& Loop) {
  const bool Tcp = Option.Kind == TEndpointKind::Tcp;
  const std::string Text = Option.Name().substr(4);  // after "tcp:" or "udp:"
  TNetworkAddress Address;
  std::string Error;
  const bool Parsed = Tcp ? ParseTcpListenAddress(Text, Address, Error)
                          : ParseUdpTargetAddress(Text, Address, Error);
  if (!Parsed) {
    return Failed(ExitBadArguments,
                  std::string("option '") + (Tcp ? "--tcp" : "--udp") + "': " + Error);
  }
  TMadeEndpoint Made;
  if (Tcp) {
    auto Endpoint = std::make_unique<TTcpEndpoint>(Loop.Context(), Address, Option.Name());
    if (Pace) Endpoint->Server().SetPace(BaudRate);
    Made.Endpoint = std::move(Endpoint);
  } else {
    Made.Endpoint = std::make_unique<TUdpEndpoint>(Loop.Context(), Address, Option.Name());
  }
  Made.Name = Option.Name();
  return Made;
}

}  // namespace

TMadeEndpoint MakeEndpoint(const TEndpointOption& Option, TEventLoop& Loop, bool Pace,
                           uint32_t BaudRate) {
  switch (Option.Kind) {
    case TEndpointKind::Port:
      return MakeSerialEndpoint(Option, Option.PortNumber, BaudRate, Loop);
    case TEndpointKind::Device:
      return MakeSerialEndpoint(Option, Option.Text, BaudRate, Loop);
    case TEndpointKind::Virtual:
      return MakeVirtualEndpoint(Option, Pace, BaudRate, Loop);
    case TEndpointKind::Tcp:
    case TEndpointKind::Udp:
      return MakeNetworkEndpoint(Option, Pace, BaudRate, Loop);
  }
  return Failed(ExitPortFailed, "unknown endpoint");
}
