// The receiver object on an event loop whose clock the test moves, over an
// endpoint driven by hand: the recorded receiver's stream and replies, its
// beat, a behaviour put in its place, several receivers side by side.
#include "receiver/receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asio_loop_test.h"
#include "emulation/fix_samples.h"
#include "scenario/scenario.h"
#include "scenario/scenario_player.h"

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
  // A message waits in the output, when the test says so, until the test
  // lets it go out (a serial line taking its wire time).
  bool SendMessage(const std::string& Bytes) override {
    if (!FOpen) return false;
    Messages.push_back(Bytes);
    return HoldsOutput && !Stalled;
  }
  void Reply(TClientId Client, const std::string& Bytes) override {
    Replies.emplace_back(Client, Bytes);
  }

  void Arrive(TClientId Client, std::string Line) { FEvents->OnLine(Client, std::move(Line)); }
  void Lose(const std::string& Reason) {
    FOpen = false;
    FEvents->OnLost(Reason);
  }
  void OutputGoneOut() { FEvents->OnOutputIdle(); }
  // Messages are dropped at once while the line is stalled.
  void Stall() {
    Stalled = true;
    FEvents->OnOutputStalled();
  }
  void Resume() {
    Stalled = false;
    FEvents->OnOutputResumed(2);
    FEvents->OnOutputIdle();
  }

  bool Opens = true;
  bool HoldsOutput = false;
  bool Stalled = false;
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

// Notes what the receiver tells its observers.
class TSeen final : public TReceiverObserver {
 public:
  void MessageSent(const std::string& Message) override { Sent.push_back(Message); }
  void EndpointLost(const std::string& Reason) override { Lost.push_back(Reason); }
  std::vector<std::string> Sent;
  std::vector<std::string> Lost;
};

// One receiver with all it needs, on the test's loop.
struct TReceiverRig {
  explicit TReceiverRig(TEventLoop& Loop) : Receiver(Loop, Endpoint, Log) {
    Receiver.AddObserver(&Seen);
  }
  TFakeEndpoint Endpoint;
  TKeptLog Log;
  TSeen Seen;
  TReceiver Receiver;
};

class ReceiverTest : public ManualClockTest {
 protected:
  // The clock's reading, in milliseconds since the test's start.
  int64_t Ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock.Now() - FStart).count();
  }

 private:
  const TLoopTime FStart = Clock.Now();
};

std::vector<std::string> PairsOfSeed(uint32_t Seed, size_t Count) {
  TMTRandomity Reference;
  Reference.MTSeed(Seed);
  std::vector<std::string> Pairs;
  for (size_t Index = 0; Index < Count; ++Index) Pairs.push_back(FixSamples[Reference.MTNibble()]);
  return Pairs;
}

TEST_F(ReceiverTest, TwoReceiversOnOneLoopEachSendTheirOwnSeedsPairs) {
  TReceiverRig First(Loop);
  TReceiverRig Second(Loop);
  First.Receiver.Random().MTSeed(41);
  Second.Receiver.Random().MTSeed(42);
  ASSERT_TRUE(First.Receiver.Connect());
  ASSERT_TRUE(Second.Receiver.Connect());
  Advance(3001ms);
  EXPECT_EQ(First.Endpoint.Messages.size(), 4u);
  EXPECT_EQ(Second.Endpoint.Messages.size(), 4u);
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
  TReceiverRig Rig(Loop);
  ASSERT_TRUE(Rig.Receiver.Connect());
  Rig.Endpoint.Arrive(7, "  $PTNLQBA*00 ");
  Rig.Endpoint.Arrive(9, "$GPXXX,\xE9");
  ASSERT_EQ(Rig.Endpoint.Replies.size(), 1u);
  EXPECT_EQ(Rig.Endpoint.Replies[0],
            (std::pair<TClientId, std::string>{7, "$PTNLRBA,1,1,0*4B\r\n"}));
  // The received bytes are logged as the log shows bytes: 0xE9 as U+00E9.
  EXPECT_EQ(Rig.Log.Entries,
            (std::vector<std::string>{"* Connected, testing...", "* Replied to query:", "$PTNLQBA",
                                      "* Not replying to unknown query:", "$GPXXX,\xC3\xA9"}));
}

TEST_F(ReceiverTest, AFailedConnectLogsWhyAndALostEndpointLeavesTheStreamDrawing) {
  TReceiverRig Rig(Loop);
  Rig.Endpoint.Opens = false;
  EXPECT_FALSE(Rig.Receiver.Connect());
  EXPECT_EQ(Rig.Log.Entries, (std::vector<std::string>{"Failed to connect to fake.",
                                                       "Please check the settings and try again.",
                                                       "Reason: it was told not to open."}));
  EXPECT_FALSE(Rig.Endpoint.IsOpen());
  Advance(5s);
  EXPECT_TRUE(Rig.Seen.Sent.empty());  // no stream was started

  Rig.Endpoint.Opens = true;
  Rig.Receiver.Random().MTSeed(5);
  ASSERT_TRUE(Rig.Receiver.Connect());
  Advance(1ms);
  ASSERT_EQ(Rig.Seen.Sent.size(), 1u);
  Rig.Endpoint.Lose("the device was disconnected");
  EXPECT_EQ(Rig.Seen.Lost, std::vector<std::string>{"the device was disconnected"});
  EXPECT_EQ(Rig.Log.Entries.back(), "* Connection lost: the device was disconnected.");
  // The stream goes on drawing while the endpoint is away: the first pair
  // after the reconnect is the third draw's.
  Advance(1000ms);
  ASSERT_EQ(Rig.Seen.Sent.size(), 2u);
  ASSERT_TRUE(Rig.Receiver.Reconnect());
  Advance(1ms);
  const std::vector<std::string> Expected = PairsOfSeed(5, 3);
  EXPECT_EQ(Rig.Endpoint.Messages, (std::vector<std::string>{Expected[0], Expected[2]}));
}

// The recorded beat: the first pair 1 ms after the connect, each next one
// 1000 ms after the last has gone out. A line that takes its time (a pair's
// wire time) delays the next pair by that much; a stalled line, whose
// messages are dropped, does not hold the beat up.
TEST_F(ReceiverTest, EachPairIsDueASecondAfterTheLastHasGoneOut) {
  TReceiverRig Rig(Loop);
  Rig.Endpoint.HoldsOutput = true;
  std::vector<int64_t> SentAt;
  ASSERT_TRUE(Rig.Receiver.Connect());
  const auto AdvanceNoting = [&](std::chrono::milliseconds Span) {
    for (auto Spent = 0ms; Spent < Span; Spent += 1ms) {
      Advance(1ms);
      while (SentAt.size() < Rig.Endpoint.Messages.size()) SentAt.push_back(Ms());
    }
  };
  AdvanceNoting(81ms);  // the first pair, and its wire time
  Rig.Endpoint.OutputGoneOut();
  AdvanceNoting(2000ms);  // the second pair waits for its line as well
  Rig.Endpoint.OutputGoneOut();
  Rig.Endpoint.HoldsOutput = false;
  AdvanceNoting(1500ms);
  Rig.Endpoint.HoldsOutput = true;
  AdvanceNoting(1000ms);
  Rig.Endpoint.Stall();
  AdvanceNoting(2000ms);
  // The line moves again: the rest of the stalled pair has gone out, which
  // starts no second period beside the one under way.
  Rig.Endpoint.Resume();
  AdvanceNoting(999ms);
  EXPECT_EQ(SentAt, (std::vector<int64_t>{1, 1081, 3081, 4081, 5581, 6581}));
  EXPECT_EQ(Rig.Log.Entries.back(), "* Output moving again; 2 messages dropped.");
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
  TReceiverRig Rig(Loop);
  auto Owned = std::make_unique<TScriptedBehaviour>();
  TScriptedBehaviour& Behaviour = *Owned;
  Rig.Receiver.SetBehaviour(std::move(Owned));
  ASSERT_TRUE(Rig.Receiver.Connect());
  Rig.Endpoint.Arrive(3, "hello");
  Advance(49ms);
  EXPECT_TRUE(Rig.Endpoint.Replies.empty());  // it waits for its delay
  // Messages at 0, 20 and 40 ms; the fault change at 30 ms.
  EXPECT_EQ(Rig.Endpoint.Messages,
            (std::vector<std::string>{"message 0", "message 1", "message 2"}));
  EXPECT_TRUE(Behaviour.FaultDone);
  Advance(1ms);
  ASSERT_EQ(Rig.Endpoint.Replies.size(), 1u);
  EXPECT_EQ(Rig.Endpoint.Replies[0], (std::pair<TClientId, std::string>{3, "re hello"}));
  // Finished after the third: the stream stops.
  Advance(10s);
  EXPECT_EQ(Rig.Endpoint.Messages.size(), 3u);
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
  TReceiverRig Rig(Loop);
  auto Owned = std::make_unique<TGridBehaviour>();
  TGridBehaviour& Behaviour = *Owned;
  Rig.Receiver.SetBehaviour(std::move(Owned));
  ASSERT_TRUE(Rig.Receiver.Connect());
  Advance(35ms);
  // The loop is held up for 27 ms (another receiver's work, say): messages
  // 4 to 6 come late, at once, and the ones after them are due at their
  // places again.
  Clock.Jump(27ms);
  Advance(38ms);
  Rig.Receiver.Disconnect();
  const std::vector<std::pair<uint64_t, std::chrono::milliseconds>> Expected{
      {0, 1ms},  {1, 10ms}, {2, 20ms}, {3, 30ms}, {4, 62ms},  {5, 62ms},
      {6, 62ms}, {7, 70ms}, {8, 80ms}, {9, 90ms}, {10, 100ms}};
  EXPECT_EQ(Behaviour.Asked, Expected);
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
  TReceiverRig Rig(Loop);
  Rig.Receiver.SetBehaviour(
      std::make_unique<TScenarioPlayer>(Load.Scenario, Rig.Receiver.Random()));
  ASSERT_TRUE(Rig.Receiver.Connect());
  Advance(10s);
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

// With the empty scenario the player is the recorded receiver: one draw and
// that recorded pair per message, the built-in replies at once.
TEST_F(ReceiverTest, WithTheEmptyScenarioThePlayerIsTheRecordedReceiver) {
  TMTRandomity Random;
  Random.MTSeed(99);
  TScenarioPlayer Behaviour(std::make_shared<const TScenario>(), Random);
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
  EXPECT_TRUE(Answer.Entries[1].IsReceivedBytes);
}

}  // namespace

namespace {

// Orders while the receiver runs: a pause keeps the beat and sends nothing,
// replies go on; counts of what it did.
TEST_F(ReceiverTest, APausedStreamSendsNothingWhileRepliesGoOn) {
  TReceiverRig Rig(Loop);
  Rig.Receiver.Random().MTSeed(9);
  ASSERT_TRUE(Rig.Receiver.Connect());
  Advance(1001ms);
  ASSERT_EQ(Rig.Endpoint.Messages.size(), 2u);
  Rig.Receiver.Pause();
  Advance(3000ms);
  EXPECT_EQ(Rig.Endpoint.Messages.size(), 2u);
  Rig.Endpoint.Arrive(TheFarEnd, "$PTNLQBA");
  Rig.Endpoint.Arrive(TheFarEnd, "$PTNLQXX");
  EXPECT_EQ(Rig.Endpoint.Replies.size(), 1u);
  Rig.Receiver.Resume();
  Advance(1000ms);
  // The draws went on meanwhile: the pair after the pause is the sixth draw's.
  ASSERT_EQ(Rig.Endpoint.Messages.size(), 3u);
  EXPECT_EQ(Rig.Endpoint.Messages[2], PairsOfSeed(9, 6)[5]);
  Rig.Endpoint.Stall();
  const TReceiverCounts& Counts = Rig.Receiver.Counts();
  EXPECT_EQ(Counts.Messages, 3u);
  EXPECT_EQ(Counts.Replies, 1u);
  EXPECT_EQ(Counts.Unanswered, 1u);
  EXPECT_EQ(Counts.Stalls, 1u);
  EXPECT_EQ(Rig.Receiver.Seed(), 9u);
}

TEST_F(ReceiverTest, AFaultStartedByHandEndsOnItsOwnTimer) {
  TReceiverRig Rig(Loop);
  ASSERT_TRUE(Rig.Receiver.Connect());
  Advance(500ms);
  Rig.Receiver.StartFault(TFaultKind::NoReplies, 1500ms);
  EXPECT_TRUE(Rig.Receiver.FaultInForce(TFaultKind::NoReplies));
  EXPECT_EQ(Rig.Log.Faults, std::vector<std::string>{"no-replies started"});
  Rig.Endpoint.Arrive(TheFarEnd, "$PTNLQBA");
  EXPECT_TRUE(Rig.Endpoint.Replies.empty());
  Advance(1499ms);
  EXPECT_TRUE(Rig.Receiver.FaultInForce(TFaultKind::NoReplies));
  Advance(1ms);
  EXPECT_FALSE(Rig.Receiver.FaultInForce(TFaultKind::NoReplies));
  EXPECT_EQ(Rig.Log.Faults, (std::vector<std::string>{"no-replies started", "no-replies ended"}));
  EXPECT_EQ(Rig.Log.Entries.back(), "* Fault ended: no-replies.");
}

// A scenario given while connected takes over at the next message, as at a
// connect from then on; the faults of the one it replaces end first.
TEST_F(ReceiverTest, ANewScenarioTakesOverAtTheNextMessage) {
  TReceiverRig Rig(Loop);
  ASSERT_TRUE(Rig.Receiver.Connect());
  Advance(1001ms);
  Rig.Receiver.StartFault(TFaultKind::Silence, std::nullopt);
  const TScenarioLoad Load = ParseScenarioText(
      "name = \"own\"\n[stream]\nsource = \"pairs\"\ninterval_ms = 300\n[[pairs]]\n"
      "sentences = [\"$GPZDA,120000.000,01,01,2026,00,00\"]\n",
      "own.toml");
  ASSERT_TRUE(Load) << Load.Error;
  Rig.Receiver.PlayNext(std::make_unique<TScenarioPlayer>(Load.Scenario, Rig.Receiver.Random()));
  EXPECT_EQ(Rig.Receiver.ScenarioName(), "own");
  EXPECT_EQ(Rig.Log.Entries.back(), "* Fault started: silence.");
  Advance(999ms);
  EXPECT_EQ(Rig.Endpoint.Messages.size(), 2u);
  Advance(1ms);
  ASSERT_EQ(Rig.Endpoint.Messages.size(), 3u);
  EXPECT_EQ(Rig.Endpoint.Messages[2], "$GPZDA,120000.000,01,01,2026,00,00*53\r\n");
  EXPECT_EQ(Rig.Log.Faults, (std::vector<std::string>{"silence started", "silence ended"}));
  EXPECT_EQ(Rig.Log.Entries.back(), "* Scenario: own.");
  // Its grid counts from the takeover.
  Advance(300ms);
  EXPECT_EQ(Rig.Endpoint.Messages.size(), 4u);
}

}  // namespace
