// The receiver object on the event loop of a run without a window, over an
// endpoint driven by hand: the recorded receiver's stream and replies, a
// behaviour put in its place, several receivers side by side.
#include "receiver/receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "asio_loop_test.h"
#include "emulation/fix_samples.h"
#include "receiver/scenario_behaviour.h"
#include "scenario/scenario.h"

using namespace std::chrono_literals;

namespace {

// An endpoint that keeps what it is given and hands the receiver what a test
// says arrived.
class TFakeEndpoint final : public TReceiverEndpoint {
 public:
  void SetEvents(TEndpointEvents* Events) override { FEvents = Events; }
  std::string Name() const override { return "fake"; }
  bool Open() override {
    FOpen = Opens;
    return FOpen;
  }
  void Close() override { FOpen = false; }
  bool IsOpen() const override { return FOpen; }
  std::string LastErrorText() const override { return "it was told not to open"; }
  void SendMessage(const std::string& Bytes) override {
    if (FOpen) Messages.push_back(Bytes);
  }
  void Reply(TClientId Client, const std::string& Bytes) override {
    Replies.emplace_back(Client, Bytes);
  }

  void Arrive(TClientId Client, std::string Line) { FEvents->OnLine(Client, std::move(Line)); }
  void Lose(const std::string& Reason) {
    FOpen = false;
    FEvents->OnLost(Reason);
  }

  bool Opens = true;
  std::vector<std::string> Messages;
  std::vector<std::pair<TClientId, std::string>> Replies;

 private:
  TEndpointEvents* FEvents = nullptr;
  bool FOpen = false;
};

class TKeptLog final : public TReceiverLog {
 public:
  void Entry(const std::string& Stamp, const std::string& Text) override {
    Entries.push_back((Stamp.empty() ? "" : "* ") + Text);
  }
  void Seeded(uint32_t Seed) override { Seeds.push_back(Seed); }
  void FaultChanged(const std::string& Kind, bool Started) override {
    Faults.push_back(Kind + (Started ? " started" : " ended"));
  }
  std::vector<std::string> Entries;  // stamped ones begin with "* "
  std::vector<std::string> Faults;
  std::vector<uint32_t> Seeds;
};

// One receiver with all it needs, on the test's loop.
struct TReceiverRig {
  TFakeEndpoint Endpoint;
  TKeptLog Log;
  TTimer StreamTimer;
  TReceiver Receiver{Endpoint, StreamTimer, Log};
};

using ReceiverTest = AsioLoopTest;

std::vector<std::string> PairsOfSeed(uint32_t Seed, size_t Count) {
  TMTRandomity Reference;
  Reference.MTSeed(Seed);
  std::vector<std::string> Pairs;
  for (size_t Index = 0; Index < Count; ++Index) Pairs.push_back(FixSamples[Reference.MTNibble()]);
  return Pairs;
}

TEST_F(ReceiverTest, TwoReceiversOnOneLoopEachSendTheirOwnSeedsPairs) {
  TReceiverRig First;
  TReceiverRig Second;
  First.Receiver.Random().MTSeed(41);
  Second.Receiver.Random().MTSeed(42);
  ASSERT_TRUE(First.Receiver.Connect());
  ASSERT_TRUE(Second.Receiver.Connect());
  ASSERT_TRUE(RunUntil(
      [&] { return First.Endpoint.Messages.size() >= 2 && Second.Endpoint.Messages.size() >= 2; }));
  First.Receiver.Disconnect();
  Second.Receiver.Disconnect();
  EXPECT_EQ(First.Endpoint.Messages, PairsOfSeed(41, First.Endpoint.Messages.size()));
  EXPECT_EQ(Second.Endpoint.Messages, PairsOfSeed(42, Second.Endpoint.Messages.size()));
  EXPECT_EQ(First.Receiver.LatestMessage(), First.Endpoint.Messages.back());
  EXPECT_EQ(First.Log.Seeds, std::vector<uint32_t>{41});
  EXPECT_EQ(First.Log.Entries,
            (std::vector<std::string>{"* Connected, testing...", "* Disconnected."}));
}

TEST_F(ReceiverTest, AQueryIsAnsweredToItsClientOnlyBeforeItIsLogged) {
  TReceiverRig Rig;
  ASSERT_TRUE(Rig.Receiver.Connect());
  Rig.Endpoint.Arrive(7, "  $PTNLQBA*00 ");
  Rig.Endpoint.Arrive(9, "$GPXXX");
  ASSERT_EQ(Rig.Endpoint.Replies.size(), 1u);
  EXPECT_EQ(Rig.Endpoint.Replies[0],
            (std::pair<TClientId, std::string>{7, "$PTNLRBA,1,1,0*4B\r\n"}));
  EXPECT_EQ(Rig.Log.Entries,
            (std::vector<std::string>{"* Connected, testing...", "* Replied to query:", "$PTNLQBA",
                                      "* Not replying to unknown query:", "$GPXXX"}));
}

TEST_F(ReceiverTest, AFailedConnectLogsWhyAndALostEndpointLeavesTheStreamDrawing) {
  TReceiverRig Rig;
  Rig.Endpoint.Opens = false;
  EXPECT_FALSE(Rig.Receiver.Connect());
  EXPECT_EQ(Rig.Log.Entries, (std::vector<std::string>{"Failed to connect to fake.",
                                                       "Please check the settings and try again.",
                                                       "Reason: it was told not to open."}));
  EXPECT_FALSE(Rig.Endpoint.IsOpen());
  EXPECT_FALSE(static_cast<bool>(Rig.StreamTimer.OnTimer()));  // no stream was started

  Rig.Endpoint.Opens = true;
  Rig.Receiver.Random().MTSeed(5);
  size_t Sent = 0;
  Rig.Receiver.OnMessageSent = [&Sent](const std::string&) { ++Sent; };
  std::string Told;
  Rig.Receiver.OnEndpointLost = [&Told](const std::string& Reason) { Told = Reason; };
  ASSERT_TRUE(Rig.Receiver.Connect());
  ASSERT_TRUE(RunUntil([&] { return Sent == 1; }));
  Rig.Endpoint.Lose("the device was disconnected");
  EXPECT_EQ(Told, "the device was disconnected");
  EXPECT_EQ(Rig.Log.Entries.back(), "* Connection lost: the device was disconnected.");
  // The stream goes on drawing while the endpoint is away: the first pair
  // after the reconnect is the third draw's.
  ASSERT_TRUE(RunUntil([&] { return Sent == 2; }));
  ASSERT_TRUE(Rig.Receiver.Reconnect());
  ASSERT_TRUE(RunUntil([&] { return Rig.Endpoint.Messages.size() == 2; }));
  const std::vector<std::string> Expected = PairsOfSeed(5, 3);
  EXPECT_EQ(Rig.Endpoint.Messages, (std::vector<std::string>{Expected[0], Expected[2]}));
}

// The next pair's period is counted from the end of the write: the
// observers and the log that hear of it afterwards do not stretch the beat.
TEST_F(ReceiverTest, TheNextPairIsCountedDownBeforeTheWriteIsReported) {
  TReceiverRig Rig;
  size_t Sent = 0;
  bool CountingDown = false;
  Rig.Receiver.OnMessageSent = [&](const std::string&) {
    ++Sent;
    CountingDown = Rig.StreamTimer.Enabled() && Rig.StreamTimer.Interval() == 1000;
  };
  ASSERT_TRUE(Rig.Receiver.Connect());
  ASSERT_TRUE(RunUntil([&] { return Sent == 1; }));
  EXPECT_TRUE(CountingDown);
  EXPECT_EQ(Rig.Endpoint.Messages.size(), 1u);
}

// A behaviour of a test's own in place of the recorded receiver: its beat,
// its end, its delayed replies and its fault changes.
class TScriptedBehaviour final : public TReceiverBehaviour {
 public:
  TLogEntries Connect(std::chrono::system_clock::time_point) override {
    return {{true, "Scripted."}};
  }
  std::optional<std::chrono::milliseconds> GridInterval() const override { return 20ms; }
  TStreamMessage Message(uint64_t Index, std::chrono::milliseconds) override {
    Indexes.push_back(Index);
    return {"message " + std::to_string(Index), {}, Index == 2, {}};
  }
  TLogEntries FaultChangesUntil(std::chrono::milliseconds) override {
    FaultDone = true;
    return {{true, "Fault changed."}};
  }
  std::optional<std::chrono::milliseconds> NextFaultChange() const override {
    if (FaultDone) return std::nullopt;
    return 30ms;
  }
  TAnswer Answer(std::string_view Line, std::chrono::milliseconds) override {
    return {"re " + std::string(Line), 50ms, {{false, std::string(Line)}}};
  }

  std::vector<uint64_t> Indexes;
  bool FaultDone = false;
};

TEST_F(ReceiverTest, ABehaviourInItsPlaceSetsTheBeatTheEndTheRepliesAndTheFaults) {
  TReceiverRig Rig;
  auto Owned = std::make_unique<TScriptedBehaviour>();
  TScriptedBehaviour& Behaviour = *Owned;
  Rig.Receiver.SetBehaviour(std::move(Owned));
  ASSERT_TRUE(Rig.Receiver.Connect());
  Rig.Endpoint.Arrive(3, "hello");
  EXPECT_TRUE(Rig.Endpoint.Replies.empty());  // it waits for its delay
  ASSERT_TRUE(RunUntil([&] { return !Rig.Endpoint.Replies.empty() && Behaviour.FaultDone; }));
  EXPECT_EQ(Rig.Endpoint.Replies[0], (std::pair<TClientId, std::string>{3, "re hello"}));
  ASSERT_TRUE(RunUntil([&] { return Rig.Endpoint.Messages.size() == 3; }));
  EXPECT_EQ(Rig.Endpoint.Messages,
            (std::vector<std::string>{"message 0", "message 1", "message 2"}));
  // Finished after the third: the stream stops.
  EXPECT_FALSE(Rig.StreamTimer.Enabled());
  EXPECT_EQ(Behaviour.Indexes, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(Rig.Log.Entries[0], "* Connected, testing...");
  EXPECT_EQ(Rig.Log.Entries[1], "* Scripted.");
  EXPECT_NE(std::find(Rig.Log.Entries.begin(), Rig.Log.Entries.end(), "* Fault changed."),
            Rig.Log.Entries.end());
}

}  // namespace

namespace {

// A behaviour on a grid that only notes when each message was asked for.
class TGridBehaviour final : public TReceiverBehaviour {
 public:
  TLogEntries Connect(std::chrono::system_clock::time_point) override { return {}; }
  std::optional<std::chrono::milliseconds> GridInterval() const override { return 10ms; }
  TStreamMessage Message(uint64_t Index, std::chrono::milliseconds Elapsed) override {
    Asked.emplace_back(Index, Elapsed);
    return {"m", {}, false, {}};
  }
  TLogEntries FaultChangesUntil(std::chrono::milliseconds) override { return {}; }
  std::optional<std::chrono::milliseconds> NextFaultChange() const override { return std::nullopt; }
  TAnswer Answer(std::string_view, std::chrono::milliseconds) override { return {}; }

  std::vector<std::pair<uint64_t, std::chrono::milliseconds>> Asked;
};

// Message n is due n intervals after the connect: a late tick delays that
// message only, and the lateness does not add up over the run.
TEST_F(ReceiverTest, MessagesOnAGridAreDueAtTheirPlaceCountedFromTheConnect) {
  TReceiverRig Rig;
  auto Owned = std::make_unique<TGridBehaviour>();
  TGridBehaviour& Behaviour = *Owned;
  Rig.Receiver.SetBehaviour(std::move(Owned));
  ASSERT_TRUE(Rig.Receiver.Connect());
  ASSERT_TRUE(RunUntil([&] { return Behaviour.Asked.size() >= 100; }));
  Rig.Receiver.Disconnect();
  for (size_t N = 0; N < Behaviour.Asked.size(); ++N) {
    const auto [Index, Elapsed] = Behaviour.Asked[N];
    EXPECT_EQ(Index, N);
    EXPECT_GE(Elapsed, 10ms * static_cast<int64_t>(N));
    // Generous: a loaded machine delays single ticks, but with a fixed period
    // from each tick the delays of 100 ticks would pile up past it.
    EXPECT_LT(Elapsed, 10ms * static_cast<int64_t>(N) + 500ms) << N;
  }
}

TEST_F(ReceiverTest, APlayedScenarioLogsItsNameItsFaultsAndTheEndOfItsReplay) {
  const std::filesystem::path Folder = testing::TempDir();
  {
    std::ofstream Log(Folder / "two.nmea");
    Log << "$GPZDA,000001.00,15,12,2026,,*66\n$GPZDA,000002.00,15,12,2026,,*65\n";
  }
  const TScenarioLoad Load = ParseScenarioText(
      "name = \"Two epochs\"\n[stream]\nsource = \"replay\"\ninterval_ms = 100\n"
      "[replay]\nfile = \"two.nmea\"\nloop = false\n"
      "[[faults]]\nkind = \"bad-checksum\"\nfrom_s = 0.0\nfor_s = 0.05\n",
      Folder / "two.toml");
  ASSERT_TRUE(Load) << Load.Error;
  TReceiverRig Rig;
  Rig.Receiver.SetBehaviour(
      std::make_unique<TScenarioBehaviour>(Load.Scenario, Rig.Receiver.Random()));
  ASSERT_TRUE(Rig.Receiver.Connect());
  ASSERT_TRUE(RunUntil([&] { return !Rig.StreamTimer.Enabled(); }));
  std::filesystem::remove(Folder / "two.nmea");
  ASSERT_EQ(Rig.Endpoint.Messages.size(), 2u);
  EXPECT_EQ(Rig.Endpoint.Messages[1], "$GPZDA,000002.00,15,12,2026,,*65\r\n");
  EXPECT_EQ(Rig.Endpoint.Messages[0], "$GPZDA,000001.00,15,12,2026,,*99\r\n");  // 66 XOR FF
  const std::vector<std::string> Expected{"* Connected, testing...", "* Scenario: Two epochs.",
                                          "* Fault started: bad-checksum.",
                                          "* Fault ended: bad-checksum.", "* Replay finished."};
  EXPECT_EQ(Rig.Log.Entries, Expected);
  EXPECT_EQ(Rig.Log.Faults,
            (std::vector<std::string>{"bad-checksum started", "bad-checksum ended"}));
}

// Without a scenario the player is the recorded receiver: one draw and that
// recorded pair per message, the built-in replies at once.
TEST_F(ReceiverTest, WithoutAScenarioThePlayerIsTheRecordedReceiver) {
  TMTRandomity Random;
  Random.MTSeed(99);
  TScenarioBehaviour Behaviour(nullptr, Random);
  EXPECT_TRUE(Behaviour.Connect(std::chrono::system_clock::now()).empty());
  EXPECT_FALSE(Behaviour.GridInterval());
  EXPECT_FALSE(Behaviour.NextFaultChange());
  std::vector<std::string> Sent;
  for (uint64_t N = 0; N < 40; ++N) {
    TStreamMessage Message = Behaviour.Message(N, 1000ms * static_cast<int64_t>(N));
    EXPECT_TRUE(Message.Entries.empty() && Message.EntriesAfter.empty() && !Message.Finished);
    Sent.push_back(Message.Bytes);
  }
  EXPECT_EQ(Sent, PairsOfSeed(99, 40));
  const TAnswer Answer = Behaviour.Answer(" $PTNLQBA*00 ", 0ms);
  EXPECT_EQ(Answer.Reply, std::optional<std::string>("$PTNLRBA,1,1,0*4B\r\n"));
  EXPECT_EQ(Answer.Delay, 0ms);
  ASSERT_EQ(Answer.Entries.size(), 2u);
  EXPECT_EQ(Answer.Entries[0].Text, "Replied to query:");
  EXPECT_EQ(Answer.Entries[1].Text, "$PTNLQBA");
}

}  // namespace
