#include "control/control_listener.h"

namespace {

// A socket file is a POSIX system's; the command line refuses unix: here, and
// so does this, should the address come from elsewhere.
class TNoUnixListener final : public TControlListener {
 public:
  bool Listen(std::string& Error) override {
    Error = "socket files (unix:PATH) are not available on Windows: use [HOST:]PORT";
    return false;
  }
  void AsyncAccept(TAcceptHandler) override {}
  void Close() override {}
};

}  // namespace

std::unique_ptr<TControlListener> MakeControlListener(asio::io_context& Io,
                                                      const TControlAddress& Address) {
  if (Address.IsUnix) return std::make_unique<TNoUnixListener>();
  return MakeTcpControlListener(Io, Address);
}
