// A receiver over a real TCP endpoint on the loop of a run without a window,
// with test clients on the same loop: one stream for every client, each
// client's replies to it alone, and a client that stops reading disconnected
// at a short no-progress limit while another is untouched.
#include "receiver/tcp_endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asio_loop_test.h"
#include "emulation/fix_samples.h"
#include "random/mt_randomity.h"
#include "receiver/receiver.h"
#include "test_client.h"

using namespace std::chrono_literals;

namespace {

class TKeptLog final : public TReceiverLog {
 public:
  void Entry(const std::string& Stamp, const std::string& Text) override {
    Entries.push_back((Stamp.empty() ? "" : "* ") + Text);
  }
  void Seeded(uint32_t) override {}
  bool Has(const std::string& Entry) const {
    return std::find(Entries.begin(), Entries.end(), Entry) != Entries.end();
  }
  std::vector<std::string> Entries;  // stamped ones begin with "* "
};

// True when Stream is Count pairs of the seed's stream in a row, from
// whichever pair was the first after the client came in.
bool IsRunOfSeed(uint32_t Seed, const std::string& Stream, size_t Count) {
  TMTRandomity Reference;
  Reference.MTSeed(Seed);
  std::vector<std::string> Pairs;
  for (size_t Index = 0; Index < Count + 8; ++Index)
    Pairs.push_back(FixSamples[Reference.MTNibble()]);
  for (size_t First = 0; First < 8; ++First) {
    std::string Run;
    for (size_t Index = First; Index < First + Count; ++Index) Run += Pairs[Index];
    if (Run == Stream) return true;
  }
  return false;
}

size_t CountOf(const std::string& Text, const std::string& Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
  return Count;
}

class TcpEndpointTest : public AsioLoopTest {
 protected:
  void Start(std::chrono::milliseconds StallLimit = TTcpServer::DefaultStallLimit) {
    // Port 0: one the system picks.
    const TNetworkAddress Address{asio::ip::make_address("127.0.0.1"), 0};
    Endpoint = std::make_unique<TTcpEndpoint>(Loop.Context(), Address, "", StallLimit);
    Receiver = std::make_unique<TReceiver>(Loop, *Endpoint, Log);
    Receiver->Random().MTSeed(Seed);
    ASSERT_TRUE(Receiver->Connect()) << Endpoint->LastErrorText();
    Server =
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), Endpoint->Server().Port());
  }

  void TearDown() override {
    if (Receiver) Receiver->Disconnect();
  }

  bool Connected(const TTestClient& Client) {
    return RunUntil([&] { return Log.Has("* Client " + Client.Name() + " connected."); });
  }

  static constexpr uint32_t Seed = 77;
  TKeptLog Log;
  std::unique_ptr<TTcpEndpoint> Endpoint;
  std::unique_ptr<TReceiver> Receiver;
  asio::ip::tcp::endpoint Server;
};

TEST_F(TcpEndpointTest, EveryClientGetsTheStreamAndOnlyItsOwnReplies) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TTestClient First(Loop.Context(), Server);
  TTestClient Second(Loop.Context(), Server);
  ASSERT_TRUE(Connected(First));
  ASSERT_TRUE(Connected(Second));
  First.Send("$PTNLQBA*00\r\n");
  Second.Send("$PTNLQPT*00\r\n");
  const std::string FirstReply = "$PTNLRBA,1,1,0*4B\r\n";
  const std::string SecondReply = "$PTNLRPT,019200,8,N,2,C,4*69\r\n";
  ASSERT_TRUE(RunUntil([&] {
    return CountOf(First.Received(), "$GPRMC") >= 2 && CountOf(Second.Received(), "$GPRMC") >= 2 &&
           First.Received().find(FirstReply) != std::string::npos &&
           Second.Received().find(SecondReply) != std::string::npos;
  }));
  EXPECT_EQ(First.Received().find(SecondReply), std::string::npos);
  EXPECT_EQ(Second.Received().find(FirstReply), std::string::npos);

  // Both have the seed's stream from their connect on, each with its own
  // reply in it.
  for (TTestClient* Client : {&First, &Second}) {
    std::string Stream = Client->Received();
    for (const std::string& Reply : {FirstReply, SecondReply}) {
      if (const size_t At = Stream.find(Reply); At != std::string::npos)
        Stream.erase(At, Reply.size());
    }
    EXPECT_TRUE(IsRunOfSeed(Seed, Stream, CountOf(Stream, "$GPRMC"))) << Stream;
  }

  const std::string FirstName = First.Name();
  First.Close();
  EXPECT_TRUE(RunUntil([&] { return Log.Has("* Client " + FirstName + " disconnected."); }));
}

TEST_F(TcpEndpointTest, AClientThatStopsReadingIsDisconnectedWhileAnotherGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start(300ms));
  TTestClient Fast(Loop.Context(), Server);
  TTestClient Slow(Loop.Context(), Server, false, 4096);
  ASSERT_TRUE(Connected(Fast));
  ASSERT_TRUE(Connected(Slow));
  const std::string SlowName = Slow.Name();
  // Queries whose replies it never reads, until its socket takes no more.
  std::string Queries;
  for (int Index = 0; Index < 40000; ++Index) Queries += "$PTNLQBA*00\r\n";
  Slow.Send(Queries);

  ASSERT_TRUE(RunUntil([&] { return Log.Has("* Client " + SlowName + " disconnected."); }));
  EXPECT_TRUE(Log.Has("* Client " + SlowName + " took no data for 300 ms."));
  const size_t PairsAtDrop = CountOf(Fast.Received(), "$GPRMC");
  ASSERT_TRUE(RunUntil([&] { return CountOf(Fast.Received(), "$GPRMC") >= PairsAtDrop + 2; }));
  EXPECT_FALSE(Fast.Ended());
  EXPECT_EQ(Endpoint->Server().ClientCount(), 1u);
  // The fast client missed nothing of the stream.
  EXPECT_TRUE(IsRunOfSeed(Seed, Fast.Received(), CountOf(Fast.Received(), "$GPRMC")))
      << Fast.Received();
}

}  // namespace
