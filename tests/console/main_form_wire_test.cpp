// End to end on the wire: the device under test sends queries and other
// lines to the program and reads its replies and its position stream.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "console_fixture.h"
#include "emulation/fix_samples.h"
#include "emulation/query_replies.h"
#include "nmea_stream.h"
#include "toolkit/controls_text.h"

namespace {

using WireTest = ConsoleTest;

TEST_F(WireTest, QueriesAreAnsweredOtherLinesAreNotAndPairsAreNeverSplit) {
  TFarEnd& Device = ConnectToPort11();
  size_t Logged = Entries().size();
  std::vector<std::string> ExpectedReplies;
  const auto ExpectEntries = [&](const std::string& Message, const std::string& Text) {
    Logged += 2;
    ASSERT_TRUE(WaitFor([&] { return Entries().size() >= Logged; }));
    const std::vector<std::string> All = Entries();
    ASSERT_EQ(All.size(), Logged);
    EXPECT_TRUE(std::regex_match(All[Logged - 2], std::regex(std::string(StampPattern) + Message)))
        << All[Logged - 2];
    EXPECT_EQ(All[Logged - 1], BytesAsText(Text));
  };

  // Each query, with a wrong checksum, a right one or none at all.
  const char* Tails[] = {"*00\r\n", "\r\n", "*FF\r\n"};
  for (size_t Row = 0; Row < QueryReplies.size(); ++Row) {
    Device.Write(QueryReplies[Row].Query + Tails[Row % 3]);
    ExpectedReplies.push_back(QueryReplies[Row].Reply);
    ExpectEntries("Replied to query:", QueryReplies[Row].Query);
  }
  // Lines that are no query: logged, not answered; their bytes unchanged.
  const std::string Unknown[][2] = {
      {"$PTNLQVR*00\r\n", "$PTNLQVR"},
      {"$ptnlqba\r\n", "$ptnlqba"},
      {"$PTNLQBA *4B\r\n", "$PTNLQBA "},
      {std::string("\t\x01Z\x01\x80\xFF\x7F\x00Q \r\n", 12),
       std::string("Z\x01\x80\xFF\x7F\x00Q", 7)},
      {"*$PTNLQBA\r\n", ""},
  };
  for (const auto& [Line, Logs] : Unknown) {
    Device.Write(Line);
    ExpectEntries("Not replying to unknown query:", Logs);
  }
  // A last query, so that a reply to any line above would come before its own.
  Device.Write(std::string(" \t$PTNLQBA\0\r\n", 13));
  ExpectedReplies.push_back(QueryReplies[0].Reply);
  ExpectEntries("Replied to query:", "$PTNLQBA");

  ASSERT_TRUE(WaitFor([&] {
    int Pairs = 0;
    for (const TWireItem& Item : ParseWire(Device.Received()))
      Pairs += Item.Kind == TWireItem::Pair;
    return Pairs >= 4;
  }));

  std::vector<std::string> Replies;
  std::vector<size_t> PairStarts;
  for (const TWireItem& Item : ParseWire(Device.Received())) {
    EXPECT_NE(Item.Kind, TWireItem::Other) << "not a pair nor a reply: " << Item.Bytes;
    if (Item.Kind == TWireItem::Reply) Replies.push_back(Item.Bytes);
    if (Item.Kind == TWireItem::Pair) PairStarts.push_back(Item.Offset);
  }
  EXPECT_EQ(Replies, ExpectedReplies);
  // Each pair is written 1000 ms after the previous one was out. The reader
  // thread stamps arrivals a little late at times, hence the allowance.
  for (size_t Index = 1; Index < PairStarts.size(); ++Index) {
    const auto Apart =
        Device.ArrivalOf(PairStarts[Index]) - Device.ArrivalOf(PairStarts[Index - 1]);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Apart).count(), 1000 - 20);
  }
}

// A device that stops reading holds the line. One write waits for its bound;
// the messages after it are dropped whole, without holding the window, and
// every query is still logged. Once the device reads again, the message cut
// at the bound is completed first: no sentence on the wire is cut or glued.
TEST_F(WireTest, DeviceThatStopsReadingCostsOneStallAndNoSentenceIsCutOrGlued) {
  TFarEnd& Device = ConnectToPort11();
  Device.Pause();
  constexpr size_t Queries = 400;  // their replies are more than the line holds
  const size_t Logged = Entries().size();
  std::string Burst;
  for (size_t Index = 0; Index < Queries; ++Index) Burst += "$PTNLQDR,STAT1*2E\r\n";
  Device.Write(Burst);
  ASSERT_TRUE(WaitFor([&] { return Entries().size() >= Logged + 2 * Queries + 1; }));
  const std::regex Stalled(std::string(StampPattern) + "Output stalled: .*");
  const auto Count = [this](const std::regex& Pattern) {
    const std::vector<std::string> All = Entries();
    return std::count_if(All.begin(), All.end(), [&](const std::string& Entry) {
      return std::regex_match(Entry, Pattern);
    });
  };
  EXPECT_EQ(Count(Stalled), 1);

  Device.Resume();
  const std::regex Moving(std::string(StampPattern) +
                          R"(Output moving again; (\d+) messages? dropped\.)");
  ASSERT_TRUE(WaitFor([&] { return Count(Moving) == 1; }));
  Device.Write("$PTNLQBA\r\n");
  const auto Items = [&] { return ParseWire(Device.Received()); };
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<TWireItem> All = Items();
    return !All.empty() && All.back().Kind == TWireItem::Pair &&
           std::any_of(All.begin(), All.end(),
                       [](const TWireItem& Item) { return Item.Bytes == QueryReplies[0].Reply; });
  }));

  size_t Replies = 0;
  for (const TWireItem& Item : Items()) {
    EXPECT_NE(Item.Kind, TWireItem::Other) << "cut or glued: " << Item.Bytes;
    if (Item.Bytes == QueryReplies[4].Reply) ++Replies;
  }
  EXPECT_LT(Replies, Queries);
  uint32_t Dropped = 0;
  for (const std::string& Entry : Entries()) {
    std::smatch Match;
    if (std::regex_match(Entry, Match, Moving)) Dropped = std::stoul(Match[1]);
  }
  // Pairs due while the line held were dropped as well.
  EXPECT_GE(Dropped, Queries - Replies);
}

TEST_F(WireTest, AnIndependentNmeaParserAcceptsEverySentenceSent) {
  TFarEnd& Device = ConnectToPort11();
  for (const TQueryReply& Row : QueryReplies) Device.Write(Row.Query + "\r\n");
  ASSERT_TRUE(WaitFor([&] {
    int Pairs = 0, Replies = 0;
    for (const TWireItem& Item : ParseWire(Device.Received())) {
      Pairs += Item.Kind == TWireItem::Pair;
      Replies += Item.Kind == TWireItem::Reply;
    }
    return Pairs >= 3 && Replies == 7;
  }));
  const std::vector<std::string> Sentences = SentencesOf(Device.Received());
  const std::filesystem::path Listing = ConfigHome / "sentences.txt";
  std::ofstream(Listing, std::ios::binary) << [&] {
    std::string All;
    for (const std::string& Sentence : Sentences) All += Sentence + "\n";
    return All;
  }();
  const std::string Command =
      "/usr/bin/python3 -c '"
      "import sys, pynmea2\n"
      "count = 0\n"
      "for line in open(sys.argv[1], encoding=\"latin-1\"):\n"
      "    pynmea2.parse(line.rstrip(\"\\n\"), check=True)\n"
      "    count += 1\n"
      "print(count)\n"
      "' " +
      Listing.string() + " 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Output;
  char Buffer[256];
  while (fgets(Buffer, sizeof Buffer, Pipe) != nullptr) Output += Buffer;
  const int Status = pclose(Pipe);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Output;
  EXPECT_EQ(Output, std::to_string(Sentences.size()) + "\n");
}

}  // namespace
