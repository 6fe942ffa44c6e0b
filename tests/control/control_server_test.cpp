// The control server on the event loop with a clock the test moves, its
// clients on socket files of a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "asio_loop_test.h"
#include "control/control_server.h"
#include "fake_control_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TLocal = asio::local::stream_protocol;

// A client on the same loop: it writes what it is given in order and, unless
// made not to, reads everything the server sends.
class TClient {
 public:
  // Connects at once. With Reading false no read is started; that client stands for one that never
  // reads.
  TClient(asio::io_context& Io, const std::string& Path, bool Reading = true)
      : FState(std::make_shared<TState>(Io)) {
    FState->Socket.connect(TLocal::endpoint(Path));
    if (Reading) StartReading();
  }
  // Closing ends any pending read with an error, which the still-shared TState absorbs.
  ~TClient() {
    std::error_code Ignored;
    FState->Socket.close(Ignored);
  }

  void Send(std::string Text) {
    // Held keeps the bytes alive until the write completes. The captured State keeps the socket
    // alive too.
    auto Held = std::make_shared<std::string>(std::move(Text));
    asio::async_write(FState->Socket, asio::buffer(*Held),
                      [Held, State = FState](const std::error_code&, std::size_t) {});
  }
  void StartReading() { Read(FState); }
  // The complete lines received so far.
  std::vector<TJson> Lines() const {
    std::vector<TJson> Lines;
    std::string_view Rest = FState->Received;
    for (std::size_t End; (End = Rest.find('\n')) != std::string_view::npos;
         Rest.remove_prefix(End + 1)) {
      Lines.push_back(TJson::parse(Rest.substr(0, End)));
    }
    return Lines;
  }
  std::size_t LineCount() const {
    // Counts newlines without parsing, which keeps RunUntil's polling cheap.
    return static_cast<std::size_t>(
        std::count(FState->Received.begin(), FState->Received.end(), '\n'));
  }
  bool Ended() const { return FState->Ended; }

 private:
  // Shared by the client and its pending handlers, so a handler that runs after the TClient is
  // gone still has its socket and buffer.
  struct TState {
    explicit TState(asio::io_context& Io) : Socket(Io) {}
    TLocal::socket Socket;
    std::string Received;
    bool Ended = false;
    char Buffer[4096];
  };
  // Appends what arrived, then stops and marks Ended on any failure, end of stream included.
  // Otherwise it reads again.
  static void Read(const std::shared_ptr<TState>& State) {
    State->Socket.async_read_some(asio::buffer(State->Buffer),
                                  [State](const std::error_code& Failure, std::size_t Count) {
                                    State->Received.append(State->Buffer, Count);
                                    if (Failure) {
                                      State->Ended = true;
                                      return;
                                    }
                                    Read(State);
                                  });
  }
  std::shared_ptr<TState> FState;
};

class ControlServerTest : public ManualClockTest {
 protected:
  // The process id and test name keep socket files of parallel runs and of separate tests apart.
  ControlServerTest() {
    Folder = fs::temp_directory_path() /
             ("control-server-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Folder);
    Path = (Folder / "control.sock").string();
    Target = &Host.Add("/tmp/gnss0");
    Target->Current.Connected = true;
  }
  ~ControlServerTest() override {
    // The server goes first so it removes its own socket file before the folder is deleted.
    Server.reset();
    fs::remove_all(Folder);
  }

  void Listen() {
    // The stop callback only counts, so tests can wait for a stop.
    Server = std::make_unique<TControlServer>(Loop, Host, [this] { ++Stops; });
    TControlAddress Address;
    Address.IsUnix = true;
    Address.Path = Path;
    std::string Error;
    ASSERT_TRUE(Server->Listen(Address, Error)) << Error;
  }
  // Runs the loop (its sockets in real time, its timers on the test's clock)
  // until Done holds; false after a generous deadline.
  bool RunUntil(const std::function<bool()>& Done) {
    const auto End = std::chrono::steady_clock::now() + 20s;
    while (!Done()) {
      if (std::chrono::steady_clock::now() > End) return false;
      // restart lets run_for run again after an earlier call returned for lack of work.
      Loop.Context().restart();
      Loop.Context().run_for(5ms);
      Settle();
    }
    return true;
  }

  fs::path Folder;
  std::string Path;
  TFakeHost Host;
  TFakeTarget* Target = nullptr;
  std::unique_ptr<TControlServer> Server;
  int Stops = 0;
};

// Sixteen status requests are sent before the loop runs, and each client needs its one answer.
TEST_F(ControlServerTest, SixteenConnectionsAreServedAndASeventeenthIsToldWhyItIsClosed) {
  Listen();
  std::vector<std::unique_ptr<TClient>> Clients;
  for (int Index = 0; Index < 16; ++Index) {
    Clients.push_back(std::make_unique<TClient>(Loop.Context(), Path));
    Clients.back()->Send("{\"id\":" + std::to_string(Index) + ",\"cmd\":\"status\"}\n");
  }
  ASSERT_TRUE(RunUntil([&] {
    for (const auto& Client : Clients)
      if (Client->LineCount() < 1) return false;
    return true;
  }));
  EXPECT_EQ(Server->ConnectionCount(), 16u);
  // The seventeenth connection gets one error line and is then closed, which ends its read.
  TClient Refused(Loop.Context(), Path);
  ASSERT_TRUE(RunUntil([&] { return Refused.Ended(); }));
  ASSERT_EQ(Refused.LineCount(), 1u);
  EXPECT_EQ(Refused.Lines()[0]["ok"], false);
  EXPECT_EQ(Refused.Lines()[0]["error"],
            "16 control connections are open already; this one is closed");
  for (int Index = 0; Index < 16; ++Index) {
    EXPECT_EQ(Clients[Index]->Lines()[0]["id"], Index);
    EXPECT_EQ(Clients[Index]->Lines()[0]["ok"], true);
  }
  // One leaves: the next one is served.
  Clients.pop_back();
  ASSERT_TRUE(RunUntil([&] { return Server->ConnectionCount() == 15; }));
  TClient Next(Loop.Context(), Path);
  Next.Send("{\"id\":\"next\",\"cmd\":\"status\"}\n");
  ASSERT_TRUE(RunUntil([&] { return Next.LineCount() == 1; }));
  EXPECT_EQ(Next.Lines()[0]["id"], "next");
}

// A line of the bound is read; one byte more is answered with one error and
// skipped to its end, and the connection goes on with the next line.
TEST_F(ControlServerTest, LinesOverTheBoundAreAnsweredAndSkipped) {
  Listen();
  TClient Client(Loop.Context(), Path);
  const std::string Head = "{\"id\":1,\"cmd\":\"mark\",\"text\":\"";
  const std::string Tail = "\"}";
  // AtBound is exactly MaxControlLineBytes long, so it is read whole and fails only the mark's
  // 1000-byte text rule.
  const std::string AtBound =
      Head + std::string(MaxControlLineBytes - Head.size() - Tail.size(), 'x') + Tail;
  ASSERT_EQ(AtBound.size(), MaxControlLineBytes);
  // OverBound is longer than the bound by Head and Tail. The run of 3 × bound bytes later is
  // another overlong line that gets the same error. Lines end in either CR LF or LF.
  const std::string OverBound = Head + std::string(MaxControlLineBytes, 'y') + Tail;
  Client.Send(AtBound + "\r\n" + OverBound + "\n" + "{\"id\":3,\"cmd\":\"pause\"}\r\n" +
              std::string(3 * MaxControlLineBytes, '\x80') + "\n{\"id\":4,\"cmd\":\"resume\"}\n");
  ASSERT_TRUE(RunUntil([&] { return Client.LineCount() == 5; }));
  const std::vector<TJson> Lines = Client.Lines();
  // The mark's text is over its own bound: a request read whole and refused.
  EXPECT_EQ(Lines[0]["id"], 1);
  EXPECT_NE(Lines[0]["error"].get<std::string>().find("1 to 1000 bytes"), std::string::npos);
  EXPECT_EQ(Lines[1]["id"], nullptr);
  EXPECT_NE(Lines[1]["error"].get<std::string>().find("longer than 65536 bytes"),
            std::string::npos);
  EXPECT_EQ(Lines[2]["id"], 3);
  EXPECT_EQ(Lines[2]["ok"], true);
  EXPECT_EQ(Lines[3], Lines[1]);
  EXPECT_EQ(Lines[4]["id"], 4);
  EXPECT_EQ(Lines[4]["ok"], true);
  // Only the two valid requests reached the receiver; the client stays open.
  EXPECT_EQ(Target->Calls, (std::vector<std::string>{"pause", "resume"}));
  EXPECT_FALSE(Client.Ended());
}

// A client that sends and never reads is closed once it has taken nothing of
// its pending responses for 30 s; another is served all along.
TEST_F(ControlServerTest, AClientThatNeverReadsIsClosedAfterThirtySecondsWithoutProgress) {
  // With this scenario each status answer is over 10 kB, so 200 unread answers, about 2 MB, fill
  // the socket.
  Target->Current.Scenario = std::string(10000, 's');  // a status response of 10 kB
  Listen();
  TClient Deaf(Loop.Context(), Path, false);
  TClient Reader(Loop.Context(), Path);
  std::string Requests;
  for (int Index = 0; Index < 200; ++Index) Requests += "{\"cmd\":\"status\"}\n";
  Deaf.Send(Requests);
  Reader.Send("{\"id\":1,\"cmd\":\"status\"}\n");
  ASSERT_TRUE(RunUntil([&] { return Reader.LineCount() == 1; }));
  // Its socket is full: every request has been read and answered into its
  // queue, which the socket no longer takes.
  ASSERT_TRUE(
      RunUntil([&] { return Server->ConnectionCount() == 2 && Loop.Context().poll() == 0; }));
  // Serving Reader at 29 s does not restart Deaf's 30 s, which counts only Deaf's own progress.
  Advance(29s);
  Reader.Send("{\"id\":2,\"cmd\":\"status\"}\n");
  ASSERT_TRUE(RunUntil([&] { return Reader.LineCount() == 2; }));
  EXPECT_EQ(Server->ConnectionCount(), 2u);
  Advance(1s);
  EXPECT_EQ(Server->ConnectionCount(), 1u);
  // Deaf now drains what was buffered and then sees the close.
  Deaf.StartReading();
  ASSERT_TRUE(RunUntil([&] { return Deaf.Ended(); }));
  Reader.Send("{\"id\":3,\"cmd\":\"status\"}\n");
  ASSERT_TRUE(RunUntil([&] { return Reader.LineCount() == 3; }));
  EXPECT_EQ(Reader.Lines()[2]["ok"], true);
}

TEST_F(ControlServerTest, WatchersGetEachEntryAfterTheResponseOfTheirRequest) {
  Listen();
  TClient Watcher(Loop.Context(), Path);
  TClient Other(Loop.Context(), Path);
  Watcher.Send("{\"id\":1,\"cmd\":\"watch\"}\n");
  Other.Send("{\"id\":1,\"cmd\":\"watch\",\"endpoint\":\"/tmp/gnss0\"}\n");
  // Waiting for both watch answers makes the entries come after them.
  ASSERT_TRUE(RunUntil([&] { return Watcher.LineCount() == 1 && Other.LineCount() == 1; }));
  Server->Entry("/tmp/gnss0", "[stamp] Connected, testing...");
  // The watcher without an endpoint also gets entries for "/tmp/gnss1", a name the host does not
  // have. Other only gets its own endpoint.
  Server->Entry("/tmp/gnss1", "[stamp] Seed: 2.");
  ASSERT_TRUE(RunUntil([&] { return Watcher.LineCount() == 3 && Other.LineCount() == 2; }));
  EXPECT_EQ(
      Watcher.Lines()[1],
      TJson::parse(
          R"({"event":"entry","endpoint":"/tmp/gnss0","text":"[stamp] Connected, testing..."})"));
  EXPECT_EQ(Watcher.Lines()[2]["endpoint"], "/tmp/gnss1");
  EXPECT_EQ(Other.Lines()[1]["endpoint"], "/tmp/gnss0");
}

TEST_F(ControlServerTest, AStopIsDoneAfterItsResponseHasGone) {
  Listen();
  TClient Client(Loop.Context(), Path);
  Client.Send("{\"id\":\"bye\",\"cmd\":\"stop\"}\n");
  // Stop is run once, and the server is kept, so the answer written before it still arrives.
  ASSERT_TRUE(RunUntil([&] { return Stops == 1; }));
  ASSERT_TRUE(RunUntil([&] { return Client.LineCount() == 1; }));
  EXPECT_EQ(Client.Lines()[0]["id"], "bye");
}

TEST_F(ControlServerTest, TheSocketFileIsTheOwnersAloneAndRemovedAtTheEnd) {
  Listen();
  struct stat Status {};
  ASSERT_EQ(::stat(Path.c_str(), &Status), 0);
  EXPECT_TRUE(S_ISSOCK(Status.st_mode));
  // The socket file must be a socket with mode 0600.
  EXPECT_EQ(Status.st_mode & 0777, 0600u);
  // A second server finds it in use and leaves it alone.
  TControlServer Second(Loop, Host, nullptr);
  TControlAddress Address;
  Address.IsUnix = true;
  Address.Path = Path;
  std::string Error;
  // The second server fails with the address in use and leaves the first server's file in place;
  // resetting the first removes it.
  EXPECT_FALSE(Second.Listen(Address, Error));
  EXPECT_EQ(Error, "cannot listen on unix:" + Path + ": Address already in use");
  EXPECT_TRUE(fs::exists(Path));
  Server.reset();
  EXPECT_FALSE(fs::exists(Path));
}

TEST_F(ControlServerTest, ASocketFileLeftByAProcessThatHasGoneIsReplacedAndAnyOtherFileRefused) {
  {
    // A socket file that nobody listens on any more.
    TLocal::acceptor Left(Loop.Context(), TLocal::endpoint(Path));
  }
  ASSERT_TRUE(fs::exists(Path));
  Listen();
  TClient Client(Loop.Context(), Path);
  Client.Send("{\"cmd\":\"status\"}\n");
  ASSERT_TRUE(RunUntil([&] { return Client.LineCount() == 1; }));

  const std::string Plain = (Folder / "plain").string();
  std::ofstream(Plain) << "keep me";
  TControlServer Other(Loop, Host, nullptr);
  TControlAddress Address;
  Address.IsUnix = true;
  Address.Path = Plain;
  std::string Error;
  // A plain file at the path is refused and kept: its 7 bytes are "keep me".
  EXPECT_FALSE(Other.Listen(Address, Error));
  EXPECT_EQ(Error, "cannot listen on unix:" + Plain + ": the file exists and is not a socket");
  EXPECT_EQ(fs::file_size(Plain), 7u);
}

TEST(ControlAddress, OnlyLoopbackAddressesAndSocketFilesAreTaken) {
  struct TCase {
    const char* Text;
    bool Good;
    const char* Name;
  };
  const TCase Cases[] = {
      {"4242", true, "127.0.0.1:4242"},
      {"127.0.0.1:4242", true, "127.0.0.1:4242"},
      {"127.1.2.3:4242", true, "127.1.2.3:4242"},
      {"[::1]:4242", true, "[::1]:4242"},
      {"unix:/run/user/1000/gnss.sock", true, "unix:/run/user/1000/gnss.sock"},
      {"0.0.0.0:4242", false, "SSH"},
      {"192.168.1.5:4242", false, "SSH"},
      {"[::]:4242", false, "SSH"},
      {"unix:", false, "path"},
      {"0", false, "1 to 65535"},
      {"localhost:4242", false, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TControlAddress Address;
    std::string Error;
    ASSERT_EQ(ParseControlAddress(Case.Text, Address, Error), Case.Good) << Error;
    if (Case.Good) {
      EXPECT_EQ(ControlAddressName(Address), Case.Name);
    } else {
      EXPECT_NE(Error.find(Case.Name), std::string::npos) << Error;
    }
  }
}

}  // namespace
