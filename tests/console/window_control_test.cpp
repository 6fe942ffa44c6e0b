// The control channel of the window's receiver: orders reach the receiver on
// its loop's thread and its port, their entries reach the window's log, and a
// stop closes the window as the operator would.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console_fixture.h"
#include "control/control_request.h"

namespace {

// A blocking client: the server lives on the loop's thread, so the window
// thread may wait for its answers.
class TBlockingClient {
 public:
  // The 20 s receive timeout makes a read with no answer fail, so Request returns instead of
  // blocking the window thread forever.
  explicit TBlockingClient(const std::string& Path) {
    FSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const timeval Timeout{20, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // Address{} zeroed sun_path beforehand, so the bytes after the copied path stay zero.
    std::memcpy(Address.sun_path, Path.data(), Path.size());
    Connected =
        ::connect(FSocket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
  }
  ~TBlockingClient() { ::close(FSocket); }

  // Sends one line and returns the first complete response line. Bytes read past that line stay in
  // FBuffer for the next call. A short write, a closed socket or the timeout gives a default
  // TJson.
  TJson Request(const std::string& Line) {
    const std::string Sent = Line + "\n";
    if (::write(FSocket, Sent.data(), Sent.size()) != static_cast<ssize_t>(Sent.size())) return {};
    while (FBuffer.find('\n') == std::string::npos) {
      char Chunk[4096];
      const ssize_t Count = ::read(FSocket, Chunk, sizeof Chunk);
      if (Count <= 0) return {};
      FBuffer.append(Chunk, static_cast<size_t>(Count));
    }
    const std::string Response = FBuffer.substr(0, FBuffer.find('\n'));
    // Drops the response and its newline, keeping any later line already received.
    FBuffer.erase(0, Response.size() + 1);
    return TJson::parse(Response);
  }

  bool Connected = false;

 private:
  int FSocket = -1;
  std::string FBuffer;
};

class WindowControlTest : public ConsoleTest {};

TEST_F(WindowControlTest, OrdersReachTheWindowsReceiverAndAStopClosesTheWindow) {
  const std::string Path = (ConfigHome / "control.sock").string();
  TControlAddress Address;
  Address.IsUnix = true;
  Address.Path = Path;
  // Detaches the window from the fixture's session before the assignment below destroys that
  // session.
  MainForm->SetSession(nullptr);
  Session = std::make_unique<TWindowSession>(TSessionOptions{}, std::nullopt, Application->Poster(),
                                             Address);
  // An empty ControlError means the session's control server is listening on the socket file.
  ASSERT_EQ(Session->ControlError(), "");
  MainForm->SetSession(Session.get());
  // The far end stands for port COM11, which the status below reports as the receiver's endpoint.
  TFarEnd& Device = ConnectToPort11();

  TBlockingClient Client(Path);
  ASSERT_TRUE(Client.Connected);
  const TJson Status = Client.Request(R"({"id":1,"cmd":"status"})");
  EXPECT_EQ(Status["result"]["receivers"][0]["endpoint"], "COM11");
  EXPECT_EQ(Client.Request(R"({"id":2,"cmd":"fault","start":"no-fix"})")["ok"], true);
  // The no-fix fault shows on the wire as a GGA sentence with empty position fields, fix quality 0
  // and 00 satellites.
  EXPECT_TRUE(WaitFor([&Device] {
    return Device.Received().find("$GPGGA,") != std::string::npos &&
           Device.Received().find(",,,,,0,00,") != std::string::npos;
  }));
  // The control entry must reach the window's log as well as the wire.
  EXPECT_TRUE(WaitFor([this] {
    for (const std::string& Entry : Entries())
      if (Entry.find("Control: fault no-fix started.") != std::string::npos) return true;
    return false;
  }));

  const TJson Stop = Client.Request(R"({"id":3,"cmd":"stop"})");
  EXPECT_EQ(Stop["ok"], true);
  // The stop is answered first; the window then hides on its own, as if the operator had closed
  // it.
  EXPECT_TRUE(WaitFor([] { return !MainForm->Visible(); }));
}

}  // namespace
