// TCom on the Windows backends (the communications functions, window timers,
// the message loop), run under Wine on COM ports whose far end is played by
// the test script on pseudo-terminals.
//
// What Wine cannot show: exclusive opening (Wine lets a second handle open a
// port that is held), the pace of 19200 baud (a pseudo-terminal moves bytes at
// once) and the modem lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "every_byte.h"
#include "far_end_client.h"
#include "serial/com.h"
#include "toolkit/application.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;

constexpr int Port = 12;
constexpr int MissingPort = 13;

class ComTest : public testing::Test {
 protected:
  void SetUp() override {
    Far.OpenLine(Port);
    Com.FOnLine = [this](std::string Line) { Lines.push_back(std::move(Line)); };
    Com.FOnLost = [this](const std::string& Reason) { LostReasons.push_back(Reason); };
  }
  void TearDown() override {
    Com.Close();
    Far.HangUp(Port);
  }

  TFarEnd Far;
  TCom Com;
  std::vector<std::string> Lines;
  std::vector<std::string> LostReasons;
};

TEST_F(ComTest, OpensAt19200_8N1AndLeavesOtherSettingsAsFound) {
  Far.HangUp(Port);
  Far.OpenLine(Port, /*HardwareFlowControl=*/true);
  ASSERT_TRUE(Com.Open(Port));
  EXPECT_TRUE(Com.IsOpen());
  // baud, data bits, parity, stop bits, then flow control as found.
  EXPECT_EQ(Far.LineSettings(Port), "19200 8 0 1 1 0");

  Com.SetBaudRate(9600);
  EXPECT_EQ(Far.LineSettings(Port), "9600 8 0 1 1 0");
}

TEST_F(ComTest, OpenFailsWhenOpenOrMissingAndReopensAfterClose) {
  ASSERT_TRUE(Com.Open(Port));
  EXPECT_FALSE(Com.Open(Port));
  EXPECT_TRUE(Com.IsOpen());  // still open on its first handle
  Com.Close();
  Com.Close();
  EXPECT_FALSE(Com.IsOpen());
  EXPECT_TRUE(Com.Open(Port));
  Com.Close();

  TCom Other;
  EXPECT_FALSE(Other.Open(MissingPort));
  EXPECT_FALSE(Other.Open(-1));
  EXPECT_FALSE(Other.IsOpen());
  Other.Close();
}

TEST_F(ComTest, SendsEveryByteExactlyAndNothingWhenClosed) {
  EXPECT_EQ(Com.Send("x"), 0u);
  ASSERT_TRUE(Com.Open(Port));
  EXPECT_EQ(Com.Send(EveryByte()), 256u);
  EXPECT_EQ(Com.Send(""), 0u);
  EXPECT_EQ(Far.Receive(Port, 257, 1000), EveryByte());
}

TEST_F(ComTest, CutsWhatArrivesIntoLines) {
  ASSERT_TRUE(Com.Open(Port));
  const std::string Sent =
      "ABC\r\n"
      "\r\n"
      "\r\n\r\n"
      "A\nB\r\n"
      "A\r\r\n" +
      EveryByte() +
      "\r\n"
      "AB\r";
  Far.Send(Port, Sent);
  Far.Send(Port, "\nC");
  const std::vector<std::string> Expected = {"ABC", "", "", "", "A\nB", "A\r", EveryByte(), "AB"};
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= Expected.size(); }));
  EXPECT_EQ(Lines, Expected);
  EXPECT_EQ(Com.Received(), "C");
}

TEST_F(ComTest, TakesInMoreThanOneReadOfBytesWaitingAtOpen) {
  const std::string Long(1000, 'x');
  Far.Send(Port, Long + "\r\nY\r\n");
  ASSERT_TRUE(Com.Open(Port));
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= 2; }));
  EXPECT_EQ(Lines, (std::vector<std::string>{Long, "Y"}));
}

TEST_F(ComTest, AnswersFromTheLineCallback) {
  int Answered = 0;
  Com.FOnLine = [&](std::string Line) {
    Com.Send("echo " + Line + "\r\n");
    ++Answered;
  };
  ASSERT_TRUE(Com.Open(Port));
  Far.Send(Port, "one\r\ntwo\r\n");
  ASSERT_TRUE(WaitFor([&] { return Answered == 2; }));
  EXPECT_EQ(Far.Receive(Port, 21, 500), "echo one\r\necho two\r\n");
}

// A callback that runs the message loop gets the poll timer's ticks inside
// it: they collect what arrives, and the lines come after it has returned.
TEST_F(ComTest, NestedTicksCollectButDoNotDeliver) {
  std::vector<std::string> SeenInside;
  Com.FOnLine = [&](std::string Line) {
    Lines.push_back(Line);
    if (Line != "A") return;
    Far.Send(Port, "B\r\n");
    EXPECT_TRUE(WaitFor([&] { return Com.Received().find("B\r\n") != std::string::npos; }));
    SeenInside = Lines;
  };
  ASSERT_TRUE(Com.Open(Port));
  Far.Send(Port, "A\r\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= 2; }));
  EXPECT_EQ(SeenInside, std::vector<std::string>{"A"});
  EXPECT_EQ(Lines, (std::vector<std::string>{"A", "B"}));
}

TEST_F(ComTest, FarEndHangingUpIsALostConnection) {
  ASSERT_TRUE(Com.Open(Port));
  Far.HangUp(Port);
  ASSERT_TRUE(WaitFor([&] { return !LostReasons.empty(); }));
  EXPECT_FALSE(Com.IsOpen());
  EXPECT_EQ(LostReasons.size(), 1u);
  EXPECT_FALSE(LostReasons.front().empty());
  EXPECT_EQ(Com.Send("x"), 0u);

  Far.OpenLine(Port);
  ASSERT_TRUE(Com.Open(Port));
  Far.Send(Port, "again\r\n");
  ASSERT_TRUE(WaitFor([&] { return !Lines.empty(); }));
  EXPECT_EQ(Lines.back(), "again");
  EXPECT_EQ(LostReasons.size(), 1u);
}

// Each port object reads with machinery of its own, whether or not it is the
// first of the process: objects one after another on two ports, each closed
// or destroyed while bytes are arriving, and each one gets its lines whole.
TEST_F(ComTest, PortObjectsInTurnReadAndEndWithBytesInFlight) {
  constexpr int OtherPort = 14;
  Far.OpenLine(OtherPort);
  const std::string InFlight = std::string(3000, 'x') + "\r\n";
  for (int Round = 0; Round < 4; ++Round) {
    for (const int Number : {Port, OtherPort}) {
      const std::string Marker = "round " + std::to_string(Round) + " on " + std::to_string(Number);
      std::vector<std::string> Got;
      auto Each = std::make_unique<TCom>();
      Each->FOnLine = [&Got](std::string Line) { Got.push_back(std::move(Line)); };
      ASSERT_TRUE(Each->Open(Number)) << Marker;
      // What the last object left unread arrives first, as lines of its own.
      Far.Send(Number, "\r\n" + Marker + "\r\n");
      ASSERT_TRUE(WaitFor([&] { return !Got.empty() && Got.back() == Marker; })) << Marker;
      Far.Send(Number, InFlight + InFlight);
      ASSERT_TRUE(WaitFor([&] { return !Each->Received().empty() || Got.back() != Marker; }));
      if (Round % 2 == 0) Each->Close();
      Each.reset();  // closed, or still open with a read pending
      EXPECT_EQ(std::count(Got.begin(), Got.end(), Marker), 1) << Marker;
    }
  }
  Far.HangUp(OtherPort);
}

// A far end that takes nothing in: the write gives up when its bound passes
// and reports what did go out.
TEST_F(ComTest, WriteToAFarEndThatTakesNothingEndsAtItsBound) {
  auto Device = CreateSerialDevice();
  ASSERT_TRUE(Device->Open(Port));
  Device->PrepareReading();
  Far.Pause(Port);
  const std::string Text(256 * 1024, 'z');
  const auto Started = std::chrono::steady_clock::now();
  const uint32_t Written =
      Device->Write(reinterpret_cast<const uint8_t*>(Text.data()), Text.size(), 1500ms);
  const auto Took = std::chrono::steady_clock::now() - Started;
  EXPECT_LT(Written, Text.size());
  EXPECT_GE(Took, 1500ms);
  EXPECT_LT(Took, 60s);
  Far.Resume(Port);
  EXPECT_EQ(Far.Receive(Port, Text.size(), 3000).size(), Written);
  Device->Close();
}

// A far end that stops taking bytes: the write that stalls waits for its
// bound once; what is sent meanwhile is dropped whole, and once the line moves
// the rest of the stalled text goes out first, so the far end gets whole texts.
TEST_F(ComTest, HeldLineCostsOneBoundAndTextsGoOutWholeOrNotAtAll) {
  std::vector<uint32_t> Resumed;
  int Stalls = 0;
  Com.FOnOutputStalled = [&] { ++Stalls; };
  Com.FOnOutputResumed = [&](uint32_t Dropped) { Resumed.push_back(Dropped); };
  ASSERT_TRUE(Com.Open(Port));
  Com.SetBaudRate(921600);  // a short wire time: the margin dominates the bound
  Far.Pause(Port);
  const std::string Big(256 * 1024, 'z');  // more than the line holds
  const uint32_t Written = Com.Send(Big);
  EXPECT_LT(Written, Big.size());
  EXPECT_EQ(Stalls, 1);
  EXPECT_EQ(Com.Send("dropped\r\n"), 0u);
  EXPECT_EQ(Com.Send("dropped too\r\n"), 0u);

  Far.Resume(Port);
  ASSERT_TRUE(WaitFor([&] { return !Resumed.empty(); }));
  EXPECT_EQ(Resumed, std::vector<uint32_t>{2});
  EXPECT_EQ(Com.Send("after\r\n"), 7u);
  EXPECT_TRUE(Far.Receive(Port, Big.size() + 7, 20000) == Big + "after\r\n");
  EXPECT_EQ(Stalls, 1);
}

// A device that talks steadily: each line is answered as it comes, while the
// far end goes on talking, not in a heap once it falls silent.
TEST_F(ComTest, RepliesFlowWhileTheFarEndTalks) {
  constexpr int Queries = 100;
  constexpr int GapMs = 20;
  const std::string Reply = "$PTNLRBA,1*00\r\n";
  std::vector<std::chrono::steady_clock::time_point> Answered;
  Com.FOnLine = [&](std::string) {
    Com.Send(Reply);
    Answered.push_back(std::chrono::steady_clock::now());
  };
  ASSERT_TRUE(Com.Open(Port));
  Far.Talk(Port, "$PTNLQBA*54\r\n", Queries, GapMs);
  ASSERT_TRUE(WaitFor([&] { return Answered.size() == Queries; }));
  // The second half of the talk lasts about a second; its answers spread
  // over it.
  EXPECT_GE(Answered.back() - Answered[Queries / 2 - 1], Queries / 4 * GapMs * 1ms);
  std::string Expected;
  for (int Query = 0; Query < Queries; ++Query) Expected += Reply;
  EXPECT_EQ(Far.Receive(Port, Expected.size(), 5000), Expected);
}

}  // namespace
