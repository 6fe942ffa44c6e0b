#include "console/control_client/control_client_connection_asio.h"

// The command line takes no socket file on Windows; one that came here anyway
// is refused as the system would refuse it.
std::unique_ptr<TControlClientConnection> ConnectControlChannel(asio::io_context& Loop,
                                                                const TControlAddress& Address) {
  if (Address.IsUnix)
    throw std::system_error(std::make_error_code(std::errc::address_family_not_supported));
  return ConnectControlChannelTcp(Loop, Address);
}
