/*
 * Drives TScenarioPlayer, which turns a loaded scenario and the receiver's TMTRandomity into each
 * epoch's message bytes, the log entries for fault changes, and the answers to received query
 * lines. A player is built, then Connect restarts its fault time line and replay and logs the
 * scenario's name. Message(index, elapsed) and Answer(line, elapsed) follow, and fault changes
 * reached by either are handed out once. Expected bytes come from the same draws on a reference
 * generator, from HandleReceivedLine for built-in replies, and from helpers such as NoFixMessage
 * and WithInvertedChecksums. The last group checks that a route's GGA, GSA and GSV agree on one
 * sky.
 */
#include "scenario/scenario_player.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulation/fix_samples.h"
#include "emulation/line_handling.h"
#include "emulation/query_replies.h"
#include "scenario/nmea_sentence.h"
#include "scenario/random_order.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// One fixed connect instant used by every test, so runs repeat exactly.
const std::chrono::system_clock::time_point SomeConnect =
    std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 16h;

// A default-constructed scenario stands for a run with no scenario file; unlike Scenario(""), it
// logs nothing on Connect.
const std::shared_ptr<const TScenario> NoScenario = std::make_shared<const TScenario>();

// Loads text under the given file name. A refusal records a failure but lets the test go on with
// whatever Load.Scenario holds.
std::shared_ptr<const TScenario> Scenario(const std::string& Text,
                                          const std::string& File = "test.toml") {
  const TScenarioLoad Load = ParseScenarioText(Text, File);
  EXPECT_TRUE(Load) << Load.Error;
  return Load.Scenario;
}

// The recorded receiver: one draw per pair, the draw picks the entry.
std::string RecordedStream(uint32_t Seed, int Count) {
  // MTNibble yields 0 to 15 and picks one FixSamples entry per message; a player must make exactly
  // these draws for its bytes to match.
  TMTRandomity Random;
  Random.MTSeed(Seed);
  std::string Bytes;
  for (int N = 0; N < Count; ++N) Bytes += FixSamples[Random.MTNibble()];
  return Bytes;
}

// Entries as the receiver logs them: stamped ones begin with "* ", received
// bytes are marked, and a fault's record follows in brackets.
Strings Logged(const TLogEntries& Entries) {
  Strings Texts;
  for (const TLogEntry& Entry : Entries) {
    // Folding each entry into one string lets whole logs be compared as vectors, with the stamp,
    // the received mark and the fault record all visible.
    std::string Text = (Entry.Stamped ? "* " : "") + Entry.Text;
    if (Entry.IsReceivedBytes) Text += " (received)";
    if (Entry.Fault)
      Text += " [" + Entry.Fault->Kind + (Entry.Fault->Started ? " started]" : " ended]");
    Texts.push_back(std::move(Text));
  }
  return Texts;
}

std::string Played(TScenarioPlayer& Player, int Count) {
  std::string Bytes;
  // Message N is asked for at N seconds after connect, a one-second beat.
  for (int N = 0; N < Count; ++N) Bytes += Player.Message(N, N * 1000ms).Bytes;
  return Bytes;
}

TEST(ScenarioPlayerTest, WithoutAScenarioOrWithOneThatChangesNothingTheStreamIsTheRecordedOne) {
  // A replies-only scenario, which changes answers but not the stream.
  const std::string NoStreamChange = "[replies]\n\"$PTNLQXY\" = \"$PTNLRXY\"\n";
  for (uint32_t Seed : {0u, 1u, 43'200'000u, 86'399'999u}) {
    SCOPED_TRACE(Seed);
    const std::string Expected = RecordedStream(Seed, 600);  // past one regeneration
    // Each of the four players (no scenario, empty text, replies only, and an explicit recorded
    // random order) gets a fresh generator with the same seed. Equal bytes therefore mean each one
    // draws exactly what the recorded receiver draws.
    for (const std::shared_ptr<const TScenario>& Played_ :
         {NoScenario, Scenario(""), Scenario(NoStreamChange),
          Scenario("[stream]\nsource = \"recorded\"\norder = \"random\"")}) {
      TMTRandomity Random;
      Random.MTSeed(Seed);
      TScenarioPlayer Player(Played_, Random);
      Player.Connect(SomeConnect);
      EXPECT_FALSE(Player.GridInterval().has_value()) << "the recorded beat";
      EXPECT_EQ(Played(Player, 600), Expected);
    }
  }
}

TEST(ScenarioPlayerTest, ConnectLogsTheScenarioByNameAndNothingWithout) {
  TMTRandomity Random;
  // Connect returns its log entries. There are none without a scenario; otherwise there is one
  // stamped line naming the scenario by its file name without the folder, or by its name key.
  EXPECT_EQ(Logged(TScenarioPlayer(NoScenario, Random).Connect(SomeConnect)), Strings{});
  EXPECT_EQ(Logged(TScenarioPlayer(Scenario("", "dir/quiet.toml"), Random).Connect(SomeConnect)),
            Strings{"* Scenario: quiet.toml."});
  EXPECT_EQ(Logged(TScenarioPlayer(Scenario("name = \"Tunnel\""), Random).Connect(SomeConnect)),
            Strings{"* Scenario: Tunnel."});
}

TEST(ScenarioPlayerTest, GridIntervalIsSetByTheIntervalOrBySourcesOtherThanTheRecordedOne) {
  TMTRandomity Random;
  // interval_ms sets the grid. A pairs source without one gets 1000 ms, and a route's interval_ms
  // is used as given.
  EXPECT_EQ(TScenarioPlayer(Scenario("[stream]\ninterval_ms = 250"), Random).GridInterval(), 250ms);
  EXPECT_EQ(TScenarioPlayer(Scenario("[stream]\nsource = \"pairs\"\n[[pairs]]\n"
                                     "sentences = [\"$A\"]"),
                            Random)
                .GridInterval(),
            1000ms);
  EXPECT_EQ(TScenarioPlayer(Scenario("[stream]\nsource = \"route\"\ninterval_ms = 100\n"
                                     "[route]\nwaypoints = [[0, 0]]"),
                            Random)
                .GridInterval(),
            100ms);
}

TEST(ScenarioPlayerTest, RandomOrderUsesAsManyDrawsAsTheCountNeedsHighestFirst) {
  // Each count against the rule worked out here: k draws make a k-digit
  // hexadecimal number, first draw highest; too large and all k are drawn again.
  for (uint32_t Count : {1u, 2u, 15u, 16u, 17u, 100u, 256u, 257u, 4096u, 4097u, 65537u}) {
    SCOPED_TRACE(Count);
    // The fewest hexadecimal digits whose range covers Count: 16 fits in one digit (0 to 15), 17
    // needs two (0 to 255), 257 needs three and 65537 needs five.
    const int Digits = Count <= 16      ? 1
                       : Count <= 256   ? 2
                       : Count <= 4096  ? 3
                       : Count <= 65536 ? 4
                                        : 5;
    // Two generators with one seed: Reference applies the rule by hand while Random goes through
    // DrawBelow.
    TMTRandomity Random, Reference;
    Random.MTSeed(7);
    Reference.MTSeed(7);
    for (int Pick = 0; Pick < 300; ++Pick) {
      uint32_t Value;
      do {
        Value = 0;
        // Digits are combined highest first. For Count 17, a two-digit value such as 200 is out of
        // range, so both digits are drawn again.
        for (int Digit = 0; Digit < Digits; ++Digit) Value = Value * 16 + Reference.MTNibble();
      } while (Value >= Count);
      ASSERT_EQ(DrawBelow(Random, Count), Value);
    }
    // After 300 picks the next nibbles must still agree, which holds only if DrawBelow used as
    // many draws as the rule.
    EXPECT_EQ(Random.MTNibble(), Reference.MTNibble()) << "the same number of draws";
  }
}

TEST(ScenarioPlayerTest, PairsPlayInTheirOrderOrPickedByTheReceiversDraws) {
  const std::string Pairs =
      "[[pairs]]\nsentences = [\"$GPTXT,0\"]\n[[pairs]]\nsentences = [\"$GPTXT,1\", "
      "\"$GPTXT,x*00\"]\n"
      "[[pairs]]\nsentences = [\"$GPTXT,2\"]\n";
  // WireSentence adds a checksum and "\r\n". The second pair's "*00" sentence is kept as written
  // and joined to the first.
  const Strings Messages = {WireSentence("$GPTXT,0"), WireSentence("$GPTXT,1") + "$GPTXT,x*00\r\n",
                            WireSentence("$GPTXT,2")};
  TMTRandomity Random;
  Random.MTSeed(99);
  TScenarioPlayer InOrder(Scenario("[stream]\nsource = \"pairs\"\norder = \"sequence\"\n" + Pairs),
                          Random);
  InOrder.Connect(SomeConnect);
  // Seven messages wrap around the three pairs as 0, 1, 2, 0, 1, 2, 0.
  for (int N = 0; N < 7; ++N) EXPECT_EQ(InOrder.Message(N, 0ms).Bytes, Messages[N % 3]);
  // Comparing Random's next nibble with the first nibble of a fresh seed-99 generator shows that
  // neither Connect nor sequence play drew anything.
  EXPECT_EQ(Random.MTNibble(), [] {
    TMTRandomity Fresh;
    Fresh.MTSeed(99);
    return Fresh.MTNibble();
  }()) << "sequence order draws nothing";

  TMTRandomity Drawing, Reference;
  Drawing.MTSeed(5);
  Reference.MTSeed(5);
  TScenarioPlayer Randomly(Scenario("[stream]\nsource = \"pairs\"\n" + Pairs), Drawing);
  Randomly.Connect(SomeConnect);
  // In random order each message is one DrawBelow(3) on the receiver's generator, matched here
  // draw for draw by Reference.
  for (int N = 0; N < 50; ++N)
    EXPECT_EQ(Randomly.Message(N, 0ms).Bytes, Messages[DrawBelow(Reference, 3)]);
}

TEST(ScenarioPlayerTest, RecordedFixesInSequenceRunFromTheEarliestToTheLatest) {
  TMTRandomity Random;
  TScenarioPlayer Player(Scenario("[stream]\norder = \"sequence\""), Random);
  Player.Connect(SomeConnect);
  // With order sequence, the recorded fixes go from FixSamples[15] down to FixSamples[0] and then
  // start again. No draws are made, so the generator is left unseeded.
  for (int N = 0; N < 20; ++N) EXPECT_EQ(Player.Message(N, 0ms).Bytes, FixSamples[15 - N % 16]);
}

// A replay log in a temporary folder, removed at the end.
class ReplayPlayTest : public ::testing::Test {
 protected:
  // The log's GGA and RMC share the time 120000.00 and form one epoch, and each later GGA forms
  // its own, giving three epochs. Lines end in "\n" in the file and go out with "\r\n".
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("gnss-replay-test-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(Folder);
    std::ofstream(Folder / "log.nmea", std::ios::binary)
        << "$GPGGA,120000.00,1*00\n$GPRMC,120000.00,A,,,,,,,010126,,,A*00\n"
           "$GPGGA,120001.00,2*00\n$GPGGA,120002.00,3*00\n";
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
  // Writes the scenario each time with the chosen loop setting and loads it from disk, so
  // "log.nmea" is found in Folder.
  std::shared_ptr<const TScenario> Replay(bool Loop) {
    std::ofstream(Folder / "s.toml")
        << "[stream]\nsource = \"replay\"\n[replay]\nfile = \"log.nmea\"\n"
        << "loop = " << (Loop ? "true" : "false") << "\n";
    const TScenarioLoad Load = LoadScenarioFile(Folder / "s.toml");
    EXPECT_TRUE(Load) << Load.Error;
    return Load.Scenario;
  }
  std::filesystem::path Folder;
  // One generator shared by each player a test builds.
  TMTRandomity Random;
};

TEST_F(ReplayPlayTest, EpochsGoOutInOrderAndEitherLoopOrFinish) {
  const Strings Epochs = {"$GPGGA,120000.00,1*00\r\n$GPRMC,120000.00,A,,,,,,,010126,,,A*00\r\n",
                          "$GPGGA,120001.00,2*00\r\n", "$GPGGA,120002.00,3*00\r\n"};
  TScenarioPlayer Looping(Replay(true), Random);
  Looping.Connect(SomeConnect);
  // Looping play wraps after the third epoch and never reports Finished or logs anything.
  for (int N = 0; N < 7; ++N) {
    const TStreamMessage Message = Looping.Message(N, 0ms);
    EXPECT_EQ(Message.Bytes, Epochs[N % 3]);
    EXPECT_FALSE(Message.Finished);
    EXPECT_EQ(Logged(Message.EntriesAfter), Strings{});
  }

  TScenarioPlayer Once(Replay(false), Random);
  Once.Connect(SomeConnect);
  EXPECT_EQ(Once.Message(0, 0ms).Bytes, Epochs[0]);
  // Only the last epoch marks the replay finished, logging "Replay finished." in EntriesAfter, the
  // entries that follow its bytes.
  EXPECT_FALSE(Once.Message(1, 0ms).Finished);
  const TStreamMessage Last = Once.Message(2, 0ms);
  EXPECT_EQ(Last.Bytes, Epochs[2]);
  EXPECT_EQ(Logged(Last.EntriesAfter), Strings{"* Replay finished."});
  EXPECT_TRUE(Last.Finished);
  // Past the end nothing more is sent, Finished stays true, and the finish is not logged again.
  const TStreamMessage After = Once.Message(3, 0ms);
  EXPECT_EQ(After.Bytes, "");
  EXPECT_TRUE(After.Finished);
  EXPECT_EQ(Logged(After.EntriesAfter), Strings{});

  // A new connect plays the log again from its start.
  Once.Connect(SomeConnect);
  EXPECT_EQ(Once.Message(0, 0ms).Bytes, Epochs[0]);
}

TEST_F(ReplayPlayTest, NoFixKeepsEachEpochsTimeAndDate) {
  std::ofstream(Folder / "s.toml")
      << "[stream]\nsource = \"replay\"\n[replay]\nfile = \"log.nmea\"\n"
         "[[faults]]\nkind = \"no-fix\"\n";
  const TScenarioLoad Load = LoadScenarioFile(Folder / "s.toml");
  ASSERT_TRUE(Load) << Load.Error;
  TScenarioPlayer Player(Load.Scenario, Random);
  Player.Connect(SomeConnect);
  // A no-fix fault without from_s or for_s covers both messages here. Each no-fix message keeps
  // its own epoch's time, and its date comes only from an RMC in that epoch, so the second epoch,
  // which has only a GGA, gets an empty date.
  EXPECT_EQ(Player.Message(0, 0ms).Bytes, NoFixMessage({"120000.00", "010126"}));
  EXPECT_EQ(Player.Message(1, 1000ms).Bytes, NoFixMessage({"120001.00", ""}));
}

TEST(ScenarioPlayerTest, FaultsStartAndEndOnTheirTimeLine) {
  TMTRandomity Random, Reference;
  Random.MTSeed(3);
  Reference.MTSeed(3);
  // The time line: silence from 2 to 4 s, no-fix from 3 to 6 s, bad-checksum from 5 s with no end,
  // a second no-fix from 4.5 to 5 s, and no-replies from 6 to 7 s.
  TScenarioPlayer Player(Scenario("[[faults]]\nkind = \"silence\"\nfrom_s = 2\nfor_s = 2\n"
                                  "[[faults]]\nkind = \"no-fix\"\nfrom_s = 3\nfor_s = 3\n"
                                  "[[faults]]\nkind = \"bad-checksum\"\nfrom_s = 5\n"
                                  "[[faults]]\nkind = \"no-fix\"\nfrom_s = 4.5\nfor_s = 0.5\n"
                                  "[[faults]]\nkind = \"no-replies\"\nfrom_s = 6\nfor_s = 1\n"),
                         Random);
  EXPECT_EQ(Logged(Player.Connect(SomeConnect)), Strings{"* Scenario: test.toml."});
  // NextFaultChange tells when the next start or end is due, 2000 ms here.
  EXPECT_EQ(Player.NextFaultChange(), 2000ms);

  struct TSecond {
    Strings Changes;  // logged before the message at this second
    int Shape;        // 0 silent, 1 as recorded, 2 no fix, 3 no fix + bad checksum
  };
  // Message N at N seconds logs the changes due by then. At 3 s silence still wins over no-fix,
  // and at 4 s no-fix shows once silence has ended. At 5 s the short no-fix both starts and ends
  // in one batch, while the first no-fix and bad-checksum give shape 3. Shape 4 is the recorded
  // fix with inverted checksums, once no-fix has ended at 6 s.
  const TSecond Seconds[] = {
      {{}, 1},
      {{}, 1},
      {{"* Fault started: silence. [silence started]"}, 0},
      {{"* Fault started: no-fix. [no-fix started]"}, 0},
      {{"* Fault ended: silence. [silence ended]"}, 2},
      {{"* Fault started: no-fix. [no-fix started]", "* Fault ended: no-fix. [no-fix ended]",
        "* Fault started: bad-checksum. [bad-checksum started]"},
       3},
      {{"* Fault ended: no-fix. [no-fix ended]",
        "* Fault started: no-replies. [no-replies started]"},
       4},
      {{"* Fault ended: no-replies. [no-replies ended]"}, 4},
  };
  for (int N = 0; N < 8; ++N) {
    SCOPED_TRACE(N);
    const TStreamMessage Message = Player.Message(N, N * 1000ms);
    const std::string Recorded = FixSamples[Reference.MTNibble()];  // drawn even when not sent
    EXPECT_EQ(Logged(Message.Entries), Seconds[N].Changes);
    // A no-fix message is built from the time and date of the recorded message it replaces.
    const std::string NoFix = NoFixMessage(MessageTimeAndDate(Recorded));
    const std::string Expected[] = {"", Recorded, NoFix, WithInvertedChecksums(NoFix),
                                    WithInvertedChecksums(Recorded)};
    EXPECT_EQ(Message.Bytes, Expected[Seconds[N].Shape]);
  }
  // bad-checksum has no for_s, so once it has started no change is left.
  EXPECT_EQ(Player.NextFaultChange(), std::nullopt);

  // A new connect starts the time line again; changes can also be fetched alone.
  Player.Connect(SomeConnect);
  // FaultChangesUntil hands out every change due by 4500 ms, including the no-fix start at 4.5 s,
  // and NextFaultChange then moves on to 5000 ms.
  EXPECT_EQ(Logged(Player.FaultChangesUntil(4500ms)),
            (Strings{"* Fault started: silence. [silence started]",
                     "* Fault started: no-fix. [no-fix started]",
                     "* Fault ended: silence. [silence ended]",
                     "* Fault started: no-fix. [no-fix started]"}));
  EXPECT_EQ(Player.NextFaultChange(), 5000ms);
  EXPECT_EQ(Logged(Player.Message(4, 4500ms).Entries), Strings{}) << "handed out once";
}

TEST(ScenarioPlayerTest, OverlappingFaultsOfOneKindLastUntilTheLastEnds) {
  TMTRandomity Random;
  // Silence runs from 1 to 4 s and from 2 to 3 s. The shorter one's end at 3 s does not end the
  // silence, and at 4 s the stream is back, so the moment a fault ends is not itself silent.
  TScenarioPlayer Player(Scenario("[[faults]]\nkind = \"silence\"\nfrom_s = 1\nfor_s = 3\n"
                                  "[[faults]]\nkind = \"silence\"\nfrom_s = 2\nfor_s = 1\n"),
                         Random);
  Player.Connect(SomeConnect);
  const bool Silent[] = {false, true, true, true, false};
  for (int N = 0; N < 5; ++N)
    EXPECT_EQ(Player.Message(N, N * 1000ms).Bytes.empty(), Silent[N]) << N;
}

TEST(ScenarioPlayerTest, RepliesFollowTheTableWithTheScenariosRowsFirst) {
  TMTRandomity Random;
  // Scenario rows replace or add to the built-in table: VR,S gets another answer, XY is new and
  // keeps its own *00, and an empty reply for NM means the query gets no answer.
  TScenarioPlayer Player(Scenario("[replies]\n"
                                  "\"$PTNLQVR,S\" = \"$PTNLRVR,S,Other,03.01.00\"\n"
                                  "\"$PTNLQXY\" = \"$PTNLRXY,OK*00\"\n"
                                  "\"$PTNLQNM\" = \"\"\n"),
                         Random);
  Player.Connect(SomeConnect);
  struct TCase {
    std::string Line;
    std::optional<std::string> Reply;
    Strings Logged;
  };
  // A received line may have leading blanks or tabs, a trailing "\r" and any checksum, even *FF,
  // and all of them are dropped from the log. Matching is otherwise exact, so lower case or a
  // blank before the comma makes an unknown query. Queries the scenario does not list still get
  // their QueryReplies answers.
  const TCase Cases[] = {
      {"$PTNLQVR,S*29",
       WireSentence("$PTNLRVR,S,Other,03.01.00"),
       {"* Replied to query:", "$PTNLQVR,S (received)"}},
      {" \t$PTNLQXY*FF\r", "$PTNLRXY,OK*00\r\n", {"* Replied to query:", "$PTNLQXY (received)"}},
      {"$PTNLQNM*4F", std::nullopt, {"* Not replying to query:", "$PTNLQNM (received)"}},
      {"$PTNLQBA", QueryReplies[0].Reply, {"* Replied to query:", "$PTNLQBA (received)"}},
      {"$PTNLQVR,H", QueryReplies[3].Reply, {"* Replied to query:", "$PTNLQVR,H (received)"}},
      {"$ptnlqxy", std::nullopt, {"* Not replying to unknown query:", "$ptnlqxy (received)"}},
      {"$PTNLQXY ,1", std::nullopt, {"* Not replying to unknown query:", "$PTNLQXY ,1 (received)"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Line);
    const TAnswer Answer = Player.Answer(Case.Line, 0ms);
    EXPECT_EQ(Answer.Reply, Case.Reply);
    EXPECT_EQ(Logged(Answer.Entries), Case.Logged);
    // Without delay_ms, every answer is due at once.
    EXPECT_EQ(Answer.Delay, 0ms);
  }
}

TEST(ScenarioPlayerTest, WithoutAScenarioLinesAreAnsweredAsByTheBuiltInTable) {
  TMTRandomity Random;
  TScenarioPlayer Player(NoScenario, Random);
  for (const std::string Line : {"$PTNLQBA*4B", "  $PTNLQDR,STAT1", "$PTNLQXY", "", "*"}) {
    // HandleReceivedLine is the built-in handling. The player must give the same reply and the
    // same log message, followed by the logged text marked as received, even for an empty line or
    // a lone "*".
    const TLineResponse Expected = HandleReceivedLine(Line);
    const TAnswer Answer = Player.Answer(Line, 0ms);
    EXPECT_EQ(Answer.Reply, Expected.Reply ? std::optional(*Expected.Reply) : std::nullopt);
    EXPECT_EQ(Logged(Answer.Entries), (Strings{"* " + std::string(Expected.LogMessage()),
                                               Expected.LoggedText + " (received)"}));
  }
}

TEST(ScenarioPlayerTest, RepliesAreDelayedSpoiledOrWithheldAsTheScenarioSays) {
  TMTRandomity Random;
  // Replies wait 250 ms; bad-checksum covers 1 to 2 s and no-replies covers 3 to 4 s.
  TScenarioPlayer Player(Scenario("[replies]\ndelay_ms = 250\n"
                                  "[[faults]]\nkind = \"bad-checksum\"\nfrom_s = 1\nfor_s = 1\n"
                                  "[[faults]]\nkind = \"no-replies\"\nfrom_s = 3\nfor_s = 1\n"),
                         Random);
  Player.Connect(SomeConnect);
  const TAnswer Delayed = Player.Answer("$PTNLQBA", 500ms);
  EXPECT_EQ(Delayed.Reply, "$PTNLRBA,1,1,0*4B\r\n");
  EXPECT_EQ(Delayed.Delay, 250ms);
  EXPECT_EQ(Logged(Delayed.Entries),
            (Strings{"* Replying in 250 ms to query:", "$PTNLQBA (received)"}));

  // During bad-checksum the reply's checksum is inverted: 0x4B XOR 0xFF = 0xB4. The fault's start
  // entry comes before the reply's own entries.
  const TAnswer Spoiled = Player.Answer("$PTNLQBA", 1500ms);
  EXPECT_EQ(Logged(Spoiled.Entries),
            (Strings{"* Fault started: bad-checksum. [bad-checksum started]",
                     "* Replying in 250 ms to query:", "$PTNLQBA (received)"}));
  EXPECT_EQ(Spoiled.Reply, "$PTNLRBA,1,1,0*B4\r\n");

  // By 3.5 s bad-checksum has ended and no-replies has begun. The query's own checksum is dropped
  // from the log, and the withheld answer names the fault.
  const TAnswer Withheld = Player.Answer("$PTNLQBA*4B", 3500ms);
  EXPECT_EQ(Withheld.Reply, std::nullopt);
  EXPECT_EQ(Logged(Withheld.Entries),
            (Strings{"* Fault ended: bad-checksum. [bad-checksum ended]",
                     "* Fault started: no-replies. [no-replies started]",
                     "* Not replying to query (no-replies fault):", "$PTNLQBA (received)"}));
  // An unknown query during no-replies is logged as unknown, not as withheld.
  EXPECT_EQ(Logged(Player.Answer("$PTNLQZZ", 3600ms).Entries),
            (Strings{"* Not replying to unknown query:", "$PTNLQZZ (received)"}));

  // no-replies lasts one second from 3 s, so at 4 s answers come back.
  EXPECT_EQ(Player.Answer("$PTNLQBA", 4000ms).Reply, "$PTNLRBA,1,1,0*4B\r\n");
}

TEST(ScenarioPlayerTest, SilenceLeavesRepliesAlone) {
  TMTRandomity Random;
  TScenarioPlayer Player(Scenario("[[faults]]\nkind = \"silence\"\n"), Random);
  Player.Connect(SomeConnect);
  // A silence fault empties the message but leaves answers to queries as in the built-in table.
  EXPECT_EQ(Player.Message(0, 0ms).Bytes, "");
  EXPECT_EQ(Player.Answer("$PTNLQBA", 10ms).Reply, QueryReplies[0].Reply);
}

TEST(ScenarioPlayerTest, ARouteWithoutAFixKeepsTheRoutesTimeAndDate) {
  TMTRandomity Random;
  TScenarioPlayer Player(Scenario("[stream]\nsource = \"route\"\n[route]\nwaypoints = [[0, 0]]\n"
                                  "start_time = \"2026-12-31T23:59:59.000Z\"\n"
                                  "[[faults]]\nkind = \"no-fix\"\n"),
                         Random);
  Player.Connect(SomeConnect);
  // With no fix, GGA and RMC keep the route's start time and date and leave the position fields
  // empty.
  EXPECT_EQ(Player.Message(0, 0ms).Bytes,
            "$GPGGA,235959.000,,,,,0,00,,,M,,M,,*" +
                HexByte(NmeaChecksum("GPGGA,235959.000,,,,,0,00,,,M,,M,,")) +
                "\r\n$GPRMC,235959.000,V,,,,,,,311226,,,N*" +
                HexByte(NmeaChecksum("GPRMC,235959.000,V,,,,,,,311226,,,N")) + "\r\n");
  // One second later the time wraps to 000000.000 and the date field rolls over with it, across
  // the year's end.
  EXPECT_EQ(Player.Message(1, 1000ms).Bytes, NoFixMessage({"000000.000", "010127"}));
}

TEST(ScenarioPlayerTest, ARouteWritesItsOwnOutputAtItsRateAndTheFaultsKeepTheirMeaning) {
  TMTRandomity Random;
  // A 50 ms grid with HDT every second message, GN talker and version 4.11, no-fix from 0.1 to 0.2
  // s, and bad-checksum from 0.2 s on with no end.
  TScenarioPlayer Player(
      Scenario("[stream]\nsource = \"route\"\ninterval_ms = 50\n[route]\n"
               "waypoints = [[0, 0], [0, 1]]\nspeed_knots = 10\n"
               "start_time = \"2026-12-15T09:00:00.000Z\"\n"
               "[output]\nsentences = [\"GGA\", \"RMC\", \"GLL\", \"VTG\", \"HDT\"]\n"
               "talker = \"GN\"\nnmea = \"4.11\"\nevery = { HDT = 2 }\n[line]\nbaud = 115200\n"
               "[[faults]]\nkind = \"no-fix\"\nfrom_s = 0.1\nfor_s = 0.1\n"
               "[[faults]]\nkind = \"bad-checksum\"\nfrom_s = 0.2\n"),
      Random);
  Player.Connect(SomeConnect);
  // 10 knots for 50 ms is 0.257 m along the equator, 0.00014 minutes of arc.
  struct TEpoch {
    Strings Starts;  // each sentence up to and including its time field or status
    bool InvertedChecksums;
  };
  // HDT appears only in epochs 0, 2 and 4. Longitude grows from 0.00000 to 0.00014 and by epoch 4
  // to 0.00056 minutes, and course 090.0 at 10 knots gives 018.5 km/h in VTG. Epochs 2 and 3 fall
  // in the no-fix window, with quality 0, status V and empty fields. Epoch 4 has its fix back with
  // every checksum inverted.
  const TEpoch Epochs[] = {
      {{"$GNGGA,090000.00,0000.00000,N,00000.00000,E,1,12,0.70,", "$GNRMC,090000.00,A,",
        "$GNGLL,0000.00000,N,00000.00000,E,090000.00,A,A*", "$GNVTG,090.0,T,,M,010.0,N,018.5,K,A*",
        "$GNHDT,090.0,T*"},
       false},
      {{"$GNGGA,090000.05,0000.00000,N,00000.00014,E,1,", "$GNRMC,090000.05,A,",
        "$GNGLL,0000.00000,N,00000.00014,E,090000.05,A,A*", "$GNVTG,090.0,T,"},
       false},
      {{"$GNGGA,090000.10,,,,,0,00,,,M,,M,,*", "$GNRMC,090000.10,V,,,,,,,151226,,,N,V*",
        "$GNGLL,,,,,090000.10,V,N*", "$GNVTG,,T,,M,,N,,K,N*", "$GNHDT,,T*"},
       false},
      {{"$GNGGA,090000.15,,,,,0,", "$GNRMC,090000.15,V,", "$GNGLL,,,,,090000.15,V,N*",
        "$GNVTG,,T,"},
       false},
      {{"$GNGGA,090000.20,0000.00000,N,00000.00056,E,1,", "$GNRMC,090000.20,A,",
        "$GNGLL,0000.00000,N,00000.00056,E,090000.20,A,A*", "$GNVTG,090.0,T,", "$GNHDT,090.0,T*"},
       true},
  };
  for (int N = 0; N < 5; ++N) {
    SCOPED_TRACE(N);
    const std::string Bytes = Player.Message(N, N * 50ms).Bytes;
    Strings Lines;
    // Every sentence must end in "\r\n"; a last one without it fails the test instead of being
    // dropped.
    for (std::size_t At = 0; At < Bytes.size();) {
      const std::size_t End = Bytes.find("\r\n", At);
      ASSERT_NE(End, std::string::npos);
      Lines.push_back(Bytes.substr(At, End - At));
      At = End + 2;
    }
    ASSERT_EQ(Lines.size(), Epochs[N].Starts.size()) << Bytes;
    for (std::size_t Index = 0; Index < Lines.size(); ++Index) {
      const std::string& Line = Lines[Index];
      EXPECT_EQ(Line.substr(0, Epochs[N].Starts[Index].size()), Epochs[N].Starts[Index]);
      const std::size_t Star = Line.find('*');
      // The checksum must be exactly two characters after "*", at the very end of the line.
      ASSERT_EQ(Star + 3, Line.size()) << Line;
      // The checksum covers the text between "$" and "*"; an inverted one is that value XOR 0xFF.
      const uint8_t Correct = NmeaChecksum(Line.substr(1, Star - 1));
      EXPECT_EQ(Line.substr(Star + 1),
                HexByte(Epochs[N].InvertedChecksums ? Correct ^ 0xFFu : Correct))
          << Line;
    }
  }
}

}  // namespace

namespace {

// A route at a single point with a [sky] of four systems, sending GGA, GSA and GSV under the GN
// talker.
const std::string SkyRoute =
    "[stream]\nsource = \"route\"\n[route]\nwaypoints = [[47.0, 8.0, 500.0]]\n"
    "start_time = \"2026-12-15T09:00:00.000Z\"\n"
    "[sky]\nsystems = [\"gps\", \"glonass\", \"galileo\", \"beidou\"]\n"
    "[output]\nsentences = [\"GGA\", \"GSA\", \"GSV\"]\ntalker = \"GN\"\nnmea = \"4.11\"\n";

// Collects each sentence starting with Start, up to but not including its "\r\n". Moving At past
// each match keeps the search from finding it again.
Strings SentencesStartingWith(const std::string& Bytes, const std::string& Start) {
  Strings Found;
  for (std::size_t At = 0; (At = Bytes.find(Start, At)) != std::string::npos; ++At)
    Found.push_back(Bytes.substr(At, Bytes.find("\r\n", At) - At));
  return Found;
}

// Drops the checksum and returns field Index, or "" if the sentence has fewer fields. Index 0 is
// the address, so GGA's fix quality is field 6.
std::string Field(const std::string& Sentence, std::size_t Index) {
  return std::string(SentenceField(Sentence.substr(0, Sentence.find('*')), Index).value_or(""));
}

// Plays Count messages one second apart on a fresh player and generator with the given seed. Each
// message is closed by "|", so epochs can be told apart and a silent one shows as just "|".
std::string Messages(const std::shared_ptr<const TScenario>& Played, uint32_t Seed, int Count) {
  TMTRandomity Random;
  Random.MTSeed(Seed);
  TScenarioPlayer Player(Played, Random);
  Player.Connect(SomeConnect);
  std::string Bytes;
  for (int N = 0; N < Count; ++N) Bytes += Player.Message(N, N * 1000ms).Bytes + "|";
  return Bytes;
}

}  // namespace

// Every sentence of an epoch reports the one sky: GGA's count and HDOP are
// GSA's satellites and HDOP; GSV lists at least those; a seed gives the same
// bytes again, and the sky's draws go on while a fault silences the stream.
TEST(ScenarioPlayerTest, ASkyIsOneSkyInEverySentenceAndTheSameForASeed) {
  const auto Played = Scenario(SkyRoute);
  const std::string Bytes = Messages(Played, 7, 3);
  // A repeat with seed 7 must match byte for byte, while seed 8 must differ.
  EXPECT_EQ(Messages(Played, 7, 3), Bytes);
  EXPECT_NE(Messages(Played, 8, 3), Bytes) << "the signal strengths are drawn";

  const std::string First = Bytes.substr(0, Bytes.find('|'));
  const Strings Gga = SentencesStartingWith(First, "$GNGGA");
  ASSERT_EQ(Gga.size(), 1u);
  const Strings Gsa = SentencesStartingWith(First, "$GNGSA");
  ASSERT_EQ(Gsa.size(), 4u) << "one GSA a system under GN";
  int Used = 0;
  // GSA field 2 is the fix type, 3 here. Fields 3 to 14 hold the satellites used, and field 16
  // holds the HDOP, which must equal GGA's field 8.
  for (const std::string& Sentence : Gsa) {
    EXPECT_EQ(Field(Sentence, 2), "3");
    for (std::size_t Index = 3; Index < 15; ++Index) Used += Field(Sentence, Index).empty() ? 0 : 1;
    EXPECT_EQ(Field(Sentence, 16), Field(Gga[0], 8)) << "HDOP";
  }
  // GGA's satellite count, field 7, must equal the satellites listed across all GSA sentences, and
  // its quality, field 6, must show a fix.
  EXPECT_EQ(std::stoi(Field(Gga[0], 7)), Used);
  EXPECT_EQ(Field(Gga[0], 6), "1");
  int InView = 0;
  // Under GN, GSV still goes out per system under that system's own talker; field 3 of the first
  // one is that system's count in view.
  for (const char* Talker : {"$GPGSV", "$GLGSV", "$GAGSV", "$GBGSV"}) {
    const Strings Gsv = SentencesStartingWith(First, Talker);
    ASSERT_FALSE(Gsv.empty()) << Talker;
    InView += std::stoi(Field(Gsv[0], 3));
  }
  EXPECT_GE(InView, Used);

  // Silence over the first 1.5 s covers the messages at 0 s and 1 s.
  const auto Silenced =
      Scenario(SkyRoute + "[[faults]]\nkind = \"silence\"\nfrom_s = 0\nfor_s = 1.5\n");
  const std::string Later = Messages(Silenced, 7, 3);
  EXPECT_EQ(Later.substr(0, 2), "||") << "two silenced epochs";
  // The third epoch must equal the unsilenced run's third epoch, so the sky's draws went on during
  // the silence.
  EXPECT_EQ(Later.substr(2), Bytes.substr(Bytes.find('|', Bytes.find('|') + 1) + 1));
}

// Too few satellites for a solution is no fix, as a receiver has none: GSV
// still lists what is in view.
TEST(ScenarioPlayerTest, TooFewSatellitesUsedIsNoFix) {
  // Allowing at most 3 satellites to be used must give no fix. Without a talker the sentences go
  // out as GP.
  const std::string Text =
      "[stream]\nsource = \"route\"\n[route]\nwaypoints = [[47.0, 8.0, 500.0]]\n"
      "start_time = \"2026-12-15T09:00:00.000Z\"\n"
      "[sky]\nmax_used = 3\n[output]\nsentences = [\"GGA\", \"GSA\", \"GSV\", \"RMC\"]\n";
  const std::string Bytes = Messages(Scenario(Text), 1, 1);
  const Strings Gga = SentencesStartingWith(Bytes, "$GPGGA");
  ASSERT_EQ(Gga.size(), 1u);
  // GGA quality 0, GSA fix type 1 and RMC status V all report no fix, while GSV still counts at
  // least 4 satellites in view.
  EXPECT_EQ(Field(Gga[0], 6), "0");
  const Strings Gsa = SentencesStartingWith(Bytes, "$GPGSA");
  ASSERT_EQ(Gsa.size(), 1u);
  EXPECT_EQ(Field(Gsa[0], 2), "1");
  EXPECT_EQ(Field(SentencesStartingWith(Bytes, "$GPRMC").at(0), 2), "V");
  const Strings Gsv = SentencesStartingWith(Bytes, "$GPGSV");
  ASSERT_FALSE(Gsv.empty());
  EXPECT_GE(std::stoi(Field(Gsv[0], 3)), 4);
}
