// A receiver's TCP endpoint in a few lines, for trying the bench's TCP load
// driver before the program itself serves TCP: the recorded pairs once a
// second to every client, the query replies to the client that asked.
//
//   gnss_tcp_stream_server [HOST:]PORT
//
// Prints "Listening on tcp:HOST:PORT." first (port 0: the one the system
// picked), then the server's log entries; ends on SIGINT or SIGTERM.
#include <chrono>
#include <cstdio>
#include <string>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include "emulation/fix_samples.h"
#include "emulation/line_handling.h"
#include "network/network_address.h"
#include "network/tcp_server.h"

namespace {

constexpr std::chrono::seconds StreamInterval(1);

// Sends a pair to every client on a beat that does not drift.
class TStream {
 public:
  TStream(asio::io_context& Io, TTcpServer& Server) : FTimer(Io), FServer(Server) {}
  void Start() {
    FDue = std::chrono::steady_clock::now() + StreamInterval;
    Arm();
  }

 private:
  void Arm() {
    FTimer.expires_at(FDue);
    FTimer.async_wait([this](const std::error_code& Failure) {
      if (Failure) return;
      FServer.SendToAll(FixSamples[FNext++ % FixSampleCount]);
      FDue += StreamInterval;
      Arm();
    });
  }

  asio::steady_timer FTimer;
  TTcpServer& FServer;
  std::chrono::steady_clock::time_point FDue;
  size_t FNext = 0;
};

// Prints the server's entries and answers each query to its own client.
class TAnswers final : public TTcpServerEvents {
 public:
  explicit TAnswers(TTcpServer& Server) : FServer(Server) {}

 private:
  void ClientLine(TClientId Id, std::string Line) override {
    const TLineResponse Response = HandleReceivedLine(Line);
    if (Response.Reply != nullptr) FServer.SendTo(Id, *Response.Reply);
  }
  void ServerEntry(const std::string& Text) override {
    std::printf("%s\n", Text.c_str());
    std::fflush(stdout);
  }

  TTcpServer& FServer;
};

}  // namespace

int main(int argc, char** argv) {
  TNetworkAddress Address{asio::ip::make_address("127.0.0.1"), 0};
  std::string Error;
  if (argc > 2 || (argc == 2 && std::string(argv[1]) != "0" &&
                   !ParseTcpListenAddress(argv[1], Address, Error))) {
    std::fprintf(stderr, "usage: %s [[HOST:]PORT]  %s\n", argv[0], Error.c_str());
    return 2;
  }
  asio::io_context Io;
  TTcpServer Server(Io);
  TAnswers Answers(Server);
  Server.SetEvents(&Answers);
  if (!Server.Listen(Address)) {
    std::fprintf(stderr, "%s\n", Server.LastErrorText().c_str());
    return 1;
  }
  std::printf("Listening on %s.\n", Server.Name().c_str());
  std::fflush(stdout);
  TStream Stream(Io, Server);
  Stream.Start();
  asio::signal_set Stop(Io, SIGINT, SIGTERM);
  Stop.async_wait([&](const std::error_code&, int) {
    Server.Close();
    Io.stop();
  });
  Io.run();
  return 0;
}
