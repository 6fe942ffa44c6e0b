// TTcpServer with real clients on 127.0.0.1 and ::1: the same stream for
// every client and each reply to its own client, clients that stop reading
// or flood, the client limit, and a port in use.
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "tcp_server_fixture.h"

namespace {

// Records what the observer calls tell, per client.
class TTrafficRecord final : public TTcpServerObserver {
 public:
  void ClientReceived(TClientId Id, const std::string&, std::string_view Bytes) override {
    In[Id] += Bytes;
  }
  void ClientWritten(TClientId Id, const std::string&, const std::string& Text) override {
    Out[Id] += Text;
  }
  void ClientDropped(TClientId Id, const std::string&, const std::string&) override {
    ++Dropped[Id];
  }
  std::map<TClientId, std::string> In;
  std::map<TClientId, std::string> Out;
  std::map<TClientId, int> Dropped;
};

class TcpServerOnHost : public TcpServerFixture, public testing::WithParamInterface<const char*> {};

TEST_P(TcpServerOnHost, ClientsSeeTheSameStreamAndOnlyTheirOwnReplies) {
  StartServer(GetParam());
  TTrafficRecord Traffic;
  Server->AddObserver(&Traffic);
  std::vector<std::unique_ptr<TTestClient>> Clients;
  for (int Each = 0; Each < 3; ++Each) {
    Clients.push_back(std::make_unique<TTestClient>(Io, ServerEndpoint));
  }
  ASSERT_TRUE(WaitForClients(3));
  std::vector<std::string> Names;
  for (const auto& Client : Clients) {
    EXPECT_TRUE(Logged("Client " + Client->Name() + " connected.")) << Client->Name();
    Names.push_back(Client->Name());
  }
  EXPECT_EQ(Connected, Names);
  EXPECT_EQ(Server->SendToAll("$S1\r\n"), 3u);
  for (size_t Each = 0; Each < Clients.size(); ++Each) {
    Clients[Each]->Send("$Q" + std::to_string(Each) + "\r\n");
  }
  const auto Reply = [](size_t Each) { return "R $Q" + std::to_string(Each) + "\r\n"; };
  ASSERT_TRUE(RunUntil(Io, [&] {
    for (size_t Each = 0; Each < Clients.size(); ++Each) {
      if (Clients[Each]->Received().find(Reply(Each)) == std::string::npos) return false;
    }
    return true;
  }));
  EXPECT_EQ(Server->SendToAll("$S2\r\n"), 3u);
  ASSERT_TRUE(RunUntil(Io, [&] {
    return std::all_of(Clients.begin(), Clients.end(), [](const auto& Client) {
      return Client->Received().size() == 17;  // two stream messages and a reply
    });
  }));
  for (size_t Each = 0; Each < Clients.size(); ++Each) {
    std::string Stream = Clients[Each]->Received();
    ASSERT_NE(Stream.find(Reply(Each)), std::string::npos);
    Stream.erase(Stream.find(Reply(Each)), Reply(Each).size());
    EXPECT_EQ(Stream, "$S1\r\n$S2\r\n") << "client " << Each;
  }
  // What the observer was told matches the wire, per client.
  const std::vector<TClientId> Ids = Server->Clients();
  ASSERT_EQ(Ids.size(), 3u);
  for (size_t Each = 0; Each < Ids.size(); ++Each) {
    EXPECT_EQ(Server->ClientName(Ids[Each]), Clients[Each]->Name());
    EXPECT_EQ(Traffic.In[Ids[Each]], "$Q" + std::to_string(Each) + "\r\n");
    EXPECT_EQ(Traffic.Out[Ids[Each]], "$S1\r\n" + Reply(Each) + "$S2\r\n");
  }

  const std::string Leaving = Clients[1]->Name();
  Clients[1]->Close();
  ASSERT_TRUE(WaitForClients(2));
  EXPECT_EQ(Log.back(), "Client " + Leaving + " disconnected.");
  EXPECT_EQ(Disconnected, std::vector<std::string>{Leaving});
  EXPECT_EQ(Server->SendToAll("$S3\r\n"), 2u);
  Server->RemoveObserver(&Traffic);
}

// A client that sends its query and then ends its side still gets the
// reply, and is disconnected after it.
TEST_P(TcpServerOnHost, ClientThatEndsItsInputGetsItsReplyFirst) {
  StartServer(GetParam());
  TTestClient Client(Io, ServerEndpoint);
  Client.Send("$QA\r\n$QB\r\nno end");
  Client.ShutdownSending();
  ASSERT_TRUE(RunUntil(Io, [&] { return Client.Ended(); }));
  EXPECT_EQ(Client.Received(), "R $QA\r\nR $QB\r\n");
  EXPECT_TRUE(WaitForClients(0));
  EXPECT_EQ(Log.back(), "Client " + Client.Name() + " disconnected.");
}

INSTANTIATE_TEST_SUITE_P(Hosts, TcpServerOnHost, testing::Values("127.0.0.1", "::1"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                           return std::string(Info.index == 0 ? "IPv4" : "IPv6");
                         });

class TcpServer : public TcpServerFixture {};

// Hands each line to Handle in place of the fixture's answers, for a test
// that judges the lines as they come.
template <class THandle>
class TLineHandler final : public TTcpServerEvents {
 public:
  explicit TLineHandler(THandle Handle) : FHandle(std::move(Handle)) {}
  void ClientLine(TClientId Id, std::string Line) override { FHandle(Id, std::move(Line)); }
  void ServerEntry(const std::string&) override {}

 private:
  THandle FHandle;
};

// Messages large enough to fill a socket that nobody reads within a few.
std::string Message(int Number) {
  return "$M" + std::to_string(Number) + "," + std::string(64 * 1024, 'x') + "\r\n";
}

TEST_F(TcpServer, SlowClientIsDroppedWholeThenDisconnectedWhileAFastOneIsUntouched) {
  StartServer("127.0.0.1", 500ms);
  TTrafficRecord Traffic;
  Server->AddObserver(&Traffic);
  TTestClient Fast(Io, ServerEndpoint);
  TTestClient Slow(Io, ServerEndpoint, false, 4096);
  ASSERT_TRUE(WaitForClients(2));
  const TClientId SlowId = Server->Clients()[1];
  const std::string SlowName = Slow.Name();

  std::string AllSent;
  int Sent = 0;
  // Until the slow client has dropped a few, then on until it is gone.
  const auto SendNext = [&] {
    AllSent += Message(Sent);
    Server->SendToAll(Message(Sent++));
    return RunUntil(Io, [&] { return Fast.Received().size() == AllSent.size(); });
  };
  while (Traffic.Dropped[SlowId] < 3 && Sent < 1000) ASSERT_TRUE(SendNext());
  ASSERT_GE(Traffic.Dropped[SlowId], 3);
  ASSERT_TRUE(WaitForClients(1));
  EXPECT_TRUE(Logged("Client " + SlowName + " took no data for 500 ms."));
  EXPECT_EQ(Log.back(), "Client " + SlowName + " disconnected.");
  for (int More = 0; More < 3; ++More) ASSERT_TRUE(SendNext());
  EXPECT_EQ(Fast.Received(), AllSent);
  EXPECT_EQ(Traffic.Dropped.count(Server->Clients()[0]), 0u);

  // What reached the slow client: whole messages in order, with the dropped
  // ones left out; only the one under way when it was reset may be short.
  Slow.StartReading();
  ASSERT_TRUE(RunUntil(Io, [&] { return Slow.Ended(); }));
  std::string_view Got = Slow.Received();
  int Whole = 0;
  for (int Number = 0; Number < Sent && !Got.empty(); ++Number) {
    const std::string Expected = Message(Number);
    if (Got.substr(0, Expected.size()) == Expected) {
      Got.remove_prefix(Expected.size());
      ++Whole;
    } else if (Got.size() < Expected.size() && Expected.compare(0, Got.size(), Got) == 0) {
      Got = {};  // the one under way at the disconnect
    }
  }
  EXPECT_TRUE(Got.empty()) << "bytes that are no message's: " << Got.substr(0, 40);
  EXPECT_LE(Whole, Sent - Traffic.Dropped[SlowId]);
  Server->RemoveObserver(&Traffic);
}

// The no-progress limit counts only while output waits: a client that reads
// nothing but whose socket has taken everything sent stays, however long.
TEST_F(TcpServer, ClientWithNothingPendingIsKeptPastTheLimit) {
  StartServer("127.0.0.1", 100ms);
  TTestClient Quiet(Io, ServerEndpoint, false);
  ASSERT_TRUE(WaitForClients(1));
  const TClientId Id = Server->Clients()[0];
  EXPECT_TRUE(Server->SendTo(Id, "$GPGGA,small\r\n"));
  asio::steady_timer Later(Io, 500ms);  // a lower bound, five limits long
  bool Passed = false;
  Later.async_wait([&](const std::error_code&) { Passed = true; });
  ASSERT_TRUE(RunUntil(Io, [&] { return Passed; }));
  EXPECT_EQ(Server->ClientCount(), 1u);
  Quiet.StartReading();
  EXPECT_TRUE(RunUntil(Io, [&] { return Quiet.Received() == "$GPGGA,small\r\n"; }));
  Server->Disconnect(Id);
  EXPECT_FALSE(Server->SendTo(Id, "$GPRMC\r\n"));
  EXPECT_EQ(Server->ClientName(Id), "");
  EXPECT_TRUE(RunUntil(Io, [&] { return Quiet.Ended(); }));
}

TEST_F(TcpServer, ClientBeyondTheLimitIsClosedAtOnce) {
  StartServer();
  std::vector<std::unique_ptr<TTestClient>> Clients;
  for (size_t Each = 0; Each < TTcpServer::MaxClients; ++Each) {
    Clients.push_back(std::make_unique<TTestClient>(Io, ServerEndpoint));
  }
  ASSERT_TRUE(WaitForClients(TTcpServer::MaxClients));
  TTestClient Further(Io, ServerEndpoint);
  ASSERT_TRUE(RunUntil(Io, [&] { return Further.Ended(); }));
  EXPECT_EQ(Further.Received(), "");
  EXPECT_EQ(Log.back(), "Client " + Further.Name() + " refused: 64 clients are connected already.");
  EXPECT_EQ(Server->ClientCount(), TTcpServer::MaxClients);

  // Once one has gone, a new one is served.
  Clients.front()->Close();
  ASSERT_TRUE(WaitForClients(TTcpServer::MaxClients - 1));
  TTestClient Next(Io, ServerEndpoint);
  ASSERT_TRUE(WaitForClients(TTcpServer::MaxClients));
  Next.Send("$QN\r\n");
  EXPECT_TRUE(RunUntil(Io, [&] { return Next.Received() == "R $QN\r\n"; }));
}

// 10 MB of short lines from one client: every line arrives, in order, a
// handler never hands on more than one pass's lines, what waits undelivered
// stays within the backlog bound (and a read), and another client's queries
// are answered while the flood is still being read.
TEST_F(TcpServer, FloodIsFramedCompletelyAndDoesNotStarveOthers) {
  StartServer();
  TTestClient Flooder(Io, ServerEndpoint);
  TTestClient Querier(Io, ServerEndpoint);
  ASSERT_TRUE(WaitForClients(2));
  const TClientId FlooderId = Server->Clients()[0];

  constexpr size_t FloodBytes = 10 * 1000 * 1000;
  constexpr size_t LineBytes = 12;  // "$F,0000000" and CR LF
  const size_t LineCount = FloodBytes / LineBytes;
  std::string Flood;
  Flood.reserve(FloodBytes);
  char Line[16];
  for (size_t Number = 0; Number < LineCount; ++Number) {
    std::snprintf(Line, sizeof Line, "$F,%07zu\r\n", Number);
    Flood += Line;
  }
  size_t NextFloodLine = 0;
  bool InOrder = true;
  TTrafficRecord Traffic;
  Server->AddObserver(&Traffic);
  size_t MostUndelivered = 0;
  TLineHandler FloodLines([&](TClientId Id, std::string Text) {
    ++LinesHandled;
    if (Id == FlooderId) {
      std::snprintf(Line, sizeof Line, "$F,%07zu", NextFloodLine++);
      InOrder = InOrder && Text == Line;
      const size_t Undelivered = Traffic.In[FlooderId].size() - NextFloodLine * LineBytes;
      MostUndelivered = std::max(MostUndelivered, Undelivered);
    } else {
      Server->SendTo(Id, "R " + Text + "\r\n");
    }
  });
  Server->SetEvents(&FloodLines);
  Flooder.Send(std::move(Flood));
  Querier.Send("$Q0\r\n");
  int Replies = 0;
  int RepliesDuringFlood = 0;
  size_t MostInOneHandler = 0;
  const auto End = std::chrono::steady_clock::now() + 120s;
  while (NextFloodLine < LineCount && std::chrono::steady_clock::now() < End) {
    const size_t Before = LinesHandled;
    Io.run_one_for(10ms);
    MostInOneHandler = std::max(MostInOneHandler, LinesHandled - Before);
    const std::string Expected = "R $Q" + std::to_string(Replies) + "\r\n";
    if (Querier.Received().size() >= Expected.size()) {
      EXPECT_EQ(Querier.TakeReceived(), Expected);
      ++Replies;
      if (NextFloodLine < LineCount) ++RepliesDuringFlood;
      Querier.Send("$Q" + std::to_string(Replies) + "\r\n");
    }
  }
  EXPECT_EQ(NextFloodLine, LineCount);
  EXPECT_TRUE(InOrder);
  EXPECT_LE(MostInOneHandler, TLineFramer::MaxLinesPerPass);
  EXPECT_GE(RepliesDuringFlood, 5);
  EXPECT_LE(MostUndelivered, TLineFramer::MaxBacklogBytes + TTcpConnection::ReadChunkBytes);
  EXPECT_EQ(Server->ClientCount(), 2u);
  Server->SetEvents(this);
  Server->RemoveObserver(&Traffic);
}

TEST_F(TcpServer, PortInUseIsReportedWithTheAddress) {
  StartServer();
  TTcpServer Second(Io);
  EXPECT_FALSE(Second.Listen({asio::ip::make_address("127.0.0.1"), Server->Port()}));
  EXPECT_FALSE(Second.IsListening());
  const std::string Name = "tcp:127.0.0.1:" + std::to_string(Server->Port());
  EXPECT_EQ(Second.LastErrorText().rfind("cannot listen on " + Name + ": ", 0), 0u)
      << Second.LastErrorText();
  EXPECT_EQ(Server->Name(), Name);
}

// Many short visits leave no client behind, and each is logged once each
// way; under the sanitizers a leftover would also show as a leak.
TEST_F(TcpServer, ManyConnectsAndDisconnectsLeaveNothingBehind) {
  StartServer();
  constexpr int Visits = 500;
  for (int Visit = 0; Visit < Visits; ++Visit) {
    TTestClient Client(Io, ServerEndpoint);
    if (Visit % 2 == 0) Client.Send("$QV\r\n");
    ASSERT_TRUE(WaitForClients(1));
    if (Visit % 2 == 0) {
      ASSERT_TRUE(RunUntil(Io, [&] { return Client.Received() == "R $QV\r\n"; }));
    }
    Client.Close();
    ASSERT_TRUE(WaitForClients(0));
  }
  EXPECT_EQ(Log.size(), 2u * Visits);
  Server->Close();
  EXPECT_FALSE(Server->IsListening());
}

// Close disconnects every client, each with its entry; the destructor then
// has nothing left to tell.
TEST_F(TcpServer, CloseDisconnectsEveryClient) {
  StartServer();
  TTestClient First(Io, ServerEndpoint);
  TTestClient Second(Io, ServerEndpoint);
  ASSERT_TRUE(WaitForClients(2));
  Server->Close();
  EXPECT_EQ(Disconnected, (std::vector<std::string>{First.Name(), Second.Name()}));
  EXPECT_TRUE(RunUntil(Io, [&] { return First.Ended() && Second.Ended(); }));
  Server.reset();
}

// Without events, and once the server is gone, its owner hears nothing: no
// line, no entry, no client leaving, though the clients are served and
// closed as ever.
TEST_F(TcpServer, NothingIsToldWithoutEventsNorOnceTheServerIsGone) {
  StartServer();
  TTestClient First(Io, ServerEndpoint);
  TTestClient Second(Io, ServerEndpoint);
  ASSERT_TRUE(WaitForClients(2));
  const std::vector<std::string> Entries = Log;
  Server->SetEvents(nullptr);
  First.Send("$QA\r\n");
  First.ShutdownSending();
  ASSERT_TRUE(RunUntil(Io, [&] { return First.Ended(); }));
  ASSERT_TRUE(WaitForClients(1));
  Server->SetEvents(this);
  Server.reset();
  ASSERT_TRUE(RunUntil(Io, [&] { return Second.Ended(); }));
  EXPECT_EQ(First.Received(), "");
  EXPECT_EQ(LinesHandled, 0u);
  EXPECT_EQ(Log, Entries);
  EXPECT_TRUE(Disconnected.empty());
}

// A paced client gets its bytes at a serial line's rate: 96 bytes at 19200
// baud take 50 ms, arriving in pieces rather than at once, in order and
// whole; what would wait for more than the pace's bound is dropped whole.
TEST_F(TcpServer, APacedClientGetsItsBytesAtTheLinesRate) {
  StartServer();
  Server->SetPace(19200);
  TTrafficRecord Traffic;
  Server->AddObserver(&Traffic);
  TTestClient Client(Io, ServerEndpoint);
  ASSERT_TRUE(WaitForClients(1));
  const std::string Message = "$" + std::string(93, 'P') + "\r\n";
  const auto Sent = std::chrono::steady_clock::now();
  EXPECT_EQ(Server->SendToAll(Message), 1u);
  std::vector<size_t> Seen;
  ASSERT_TRUE(RunUntil(Io, [&] {
    if (Seen.empty() || Seen.back() != Client.Received().size()) {
      Seen.push_back(Client.Received().size());
    }
    return Client.Received().size() == Message.size();
  }));
  const auto Took = std::chrono::steady_clock::now() - Sent;
  EXPECT_EQ(Client.Received(), Message);
  EXPECT_GE(Took, std::chrono::milliseconds(49));
  EXPECT_GT(Seen.size(), 3u) << "the bytes came at once";

  const std::string TooMuch(TTcpConnection::MaxPacedBytes + 1, 'X');
  Server->SendToAll(TooMuch);
  EXPECT_EQ(Traffic.Dropped[1], 1);
  Server->SendToAll("$Q\r\n");
  ASSERT_TRUE(RunUntil(Io, [&] { return Client.Received().size() == Message.size() + 4; }));
  EXPECT_EQ(Client.Received().substr(Message.size()), "$Q\r\n");
}

}  // namespace
