/*
 * Builds the endpoint an option names. A port or device gets a serial endpoint over a fresh TCom.
 * A virtual option first creates a device, and a link if one was asked for. Network kinds fail. A
 * failure is a result with no Endpoint, an exit status and an error text.
 */
#include "console/endpoint_factory.h"

#include <iostream>

#include "receiver/serial_endpoint.h"
#include "serial/com.h"
#include "serial/virtual_port.h"

namespace {

// Endpoint is left empty, and that empty Endpoint is what RunHeadless checks to detect a failure.
TMadeEndpoint Failed(int ExitStatus, std::string Error) {
  TMadeEndpoint Made;
  Made.ExitStatus = ExitStatus;
  Made.Error = std::move(Error);
  return Made;
}

TMadeEndpoint MakeVirtualEndpoint(const TEndpointOption& Option) {
  std::string DevicePath;
  std::string Error;
  std::unique_ptr<TSerialDevice> Device = CreateVirtualSerialDevice(DevicePath, Error);
  if (!Device) return Failed(ExitPortFailed, Error);
  TMadeEndpoint Made;
  if (Option.LinkPath) {
    Made.Link = TDeviceLink::Make(*Option.LinkPath, DevicePath, Error);
    if (!Made.Link) return Failed(ExitBadArguments, "option '--link': " + Error);
  }
  // The device path goes to standard error as soon as the device exists, before the endpoint is
  // built on it.
  std::cerr << DevicePath << "\n" << std::flush;
  auto Com = std::make_unique<TCom>(std::move(Device));
  Made.Endpoint = std::make_unique<TSerialEndpoint>(std::move(Com), DevicePath);
  // The log name is the link path when one was asked for, and otherwise the device path.
  Made.Name = Option.LinkPath.value_or(DevicePath);
  return Made;
}

}  // namespace

TMadeEndpoint MakeEndpoint(const TEndpointOption& Option, asio::io_context&) {
  switch (Option.Kind) {
    case TEndpointKind::Port: {
      TMadeEndpoint Made;
      Made.Endpoint =
          std::make_unique<TSerialEndpoint>(std::make_unique<TCom>(), Option.PortNumber);
      Made.Name = Option.Name();
      return Made;
    }
    case TEndpointKind::Device: {
      TMadeEndpoint Made;
      Made.Endpoint = std::make_unique<TSerialEndpoint>(std::make_unique<TCom>(), Option.Text);
      Made.Name = Option.Name();
      return Made;
    }
    case TEndpointKind::Virtual:
      return MakeVirtualEndpoint(Option);
    case TEndpointKind::Tcp:
    case TEndpointKind::Udp:
      // The network endpoints (src/network) are made here once they exist.
      return Failed(ExitPortFailed, Option.Name() + ": network endpoints are not yet built");
  }
  // Reached only for a Kind outside the cases above.
  return Failed(ExitPortFailed, "unknown endpoint");
}
