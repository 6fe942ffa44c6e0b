/*
 * Listens for control clients over TCP at the address's host and port and hands each accepted
 * socket, wrapped as a TControlStream, to the caller's handler. Listen runs open, PrepareToListen,
 * bind and listen in that order and stops at the first failure, closing the acceptor so that a
 * later Listen starts from a closed socket. Each AsyncAccept call accepts one client only, so the
 * caller must call it again to take the next one.
 */
#include <asio/ip/tcp.hpp>

#include "control/asio_control_stream.h"
#include "network/listen_options.h"

namespace {

class TTcpControlListener final : public TControlListener {
 public:
  TTcpControlListener(asio::io_context& Io, const TControlAddress& Address)
      : FAcceptor(Io), FAddress(Address) {}

  bool Listen(std::string& Error) override {
    const asio::ip::tcp::endpoint Endpoint(FAddress.Tcp.Host, FAddress.Tcp.Port);
    std::error_code Failure;
    FAcceptor.open(Endpoint.protocol(), Failure);
    if (!Failure) PrepareToListen(FAcceptor, Failure);
    if (!Failure) FAcceptor.bind(Endpoint, Failure);
    if (!Failure) FAcceptor.listen(asio::socket_base::max_listen_connections, Failure);
    if (Failure) {
      // The message names the address as the user wrote it, through ControlAddressName, followed
      // by the system's text for the failure.
      Error = "cannot listen on " + ControlAddressName(FAddress) + ": " + Failure.message();
      std::error_code Ignored;
      FAcceptor.close(Ignored);
      return false;
    }
    return true;
  }

  void AsyncAccept(TAcceptHandler Handler) override {
    FAcceptor.async_accept(
        [Handler = std::move(Handler)](const std::error_code& Failure, asio::ip::tcp::socket Peer) {
          if (Failure) {
            Handler(Failure, nullptr);
            return;
          }
          std::error_code Ignored;
          // Nagle's delay is turned off so that a short response line leaves at once; a failure to
          // set it is ignored, since the connection works without it.
          Peer.set_option(asio::ip::tcp::no_delay(true), Ignored);
          Handler(Failure,
                  std::make_unique<TAsioControlStream<asio::ip::tcp::socket>>(std::move(Peer)));
        });
  }

  void Close() override {
    std::error_code Ignored;
    FAcceptor.close(Ignored);
  }

 private:
  asio::ip::tcp::acceptor FAcceptor;
  const TControlAddress FAddress;
};

}  // namespace

std::unique_ptr<TControlListener> MakeTcpControlListener(asio::io_context& Io,
                                                         const TControlAddress& Address) {
  return std::make_unique<TTcpControlListener>(Io, Address);
}
