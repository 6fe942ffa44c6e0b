#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <asio/local/stream_protocol.hpp>

#include "control/asio_control_stream.h"

namespace {

using TUnixSocket = asio::local::stream_protocol::socket;

// Whether a process still listens on the socket file Path: a connect that is
// refused says that nobody does (its process has gone). A connect to a
// socket file never waits for the other side to accept.
bool SomeoneListens(const std::string& Path) {
  const int Probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (Probe < 0) return false;
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::memcpy(Address.sun_path, Path.data(), Path.size());
  const bool Connected =
      ::connect(Probe, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
  const int Failure = errno;
  ::close(Probe);
  return Connected || Failure != ECONNREFUSED;
}

class TUnixControlListener final : public TControlListener {
 public:
  TUnixControlListener(asio::io_context& Io, const TControlAddress& Address)
      : FAcceptor(Io), FPath(Address.Path) {}
  ~TUnixControlListener() override { Close(); }

  bool Listen(std::string& Error) override {
    const std::string Name = "unix:" + FPath;
    if (FPath.size() >= sizeof(sockaddr_un::sun_path)) {
      Error = "cannot listen on " + Name + ": the path is longer than " +
              std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes";
      return false;
    }
    // A socket file left by a process that has gone is replaced; any other
    // file stays, and so does the socket of a process that still listens.
    struct stat Status {};
    if (::lstat(FPath.c_str(), &Status) == 0) {
      if (!S_ISSOCK(Status.st_mode)) {
        Error = "cannot listen on " + Name + ": the file exists and is not a socket";
        return false;
      }
      if (SomeoneListens(FPath)) {
        Error = "cannot listen on " + Name + ": " + std::strerror(EADDRINUSE);
        return false;
      }
      ::unlink(FPath.c_str());
    }
    std::error_code Failure;
    FAcceptor.open(asio::local::stream_protocol(), Failure);
    // The file is made with no rights but its owner's: the umask is narrowed
    // for the bind alone, so that it is never open to others, not even for a
    // moment; the mode is then set explicitly as well.
    if (!Failure) {
      const mode_t Before = ::umask(0177);
      FAcceptor.bind(asio::local::stream_protocol::endpoint(FPath), Failure);
      ::umask(Before);
    }
    if (!Failure) {
      FMade = true;
      if (::chmod(FPath.c_str(), S_IRUSR | S_IWUSR) != 0)
        Failure = std::error_code(errno, std::generic_category());
    }
    if (!Failure) FAcceptor.listen(asio::socket_base::max_listen_connections, Failure);
    if (Failure) {
      Error = "cannot listen on " + Name + ": " + Failure.message();
      Close();
      return false;
    }
    return true;
  }

  void AsyncAccept(TAcceptHandler Handler) override {
    FAcceptor.async_accept(
        [Handler = std::move(Handler)](const std::error_code& Failure, TUnixSocket Peer) {
          if (Failure) {
            Handler(Failure, nullptr);
            return;
          }
          Handler(Failure, std::make_unique<TAsioControlStream<TUnixSocket>>(std::move(Peer)));
        });
  }

  void Close() override {
    std::error_code Ignored;
    FAcceptor.close(Ignored);
    if (FMade) ::unlink(FPath.c_str());
    FMade = false;
  }

 private:
  asio::local::stream_protocol::acceptor FAcceptor;
  const std::string FPath;
  bool FMade = false;  // the socket file is ours to remove
};

}  // namespace

std::unique_ptr<TControlListener> MakeControlListener(asio::io_context& Io,
                                                      const TControlAddress& Address) {
  if (Address.IsUnix) return std::make_unique<TUnixControlListener>(Io, Address);
  return MakeTcpControlListener(Io, Address);
}
