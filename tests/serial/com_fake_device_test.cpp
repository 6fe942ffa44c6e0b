// TCom over a device driven by hand: each Poll() call is one tick, so the test
// decides exactly what has arrived at which tick.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_serial_device.h"
#include "serial/com.h"
#include "toolkit/application.h"
#include "wait_for.h"

namespace {

using TLines = std::vector<std::string>;

class ComOnFakeDevice : public testing::Test {
 protected:
  ComOnFakeDevice()
      : Line(std::make_shared<TFakeLine>()), Com(std::make_unique<TFakeSerialDevice>(Line)) {
    Com.FOnLine = [this](std::string Text) { Lines.push_back(std::move(Text)); };
    Com.FOnLost = [this](const std::string& Reason) { LostReasons.push_back(Reason); };
  }

  // One read completes with Text and is collected by a tick.
  void Receive(const std::string& Text) {
    Line->Arrived = Text;
    Com.Poll();
  }

  std::shared_ptr<TFakeLine> Line;
  TCom Com;
  TLines Lines;
  TLines LostReasons;
};

TEST_F(ComOnFakeDevice, TickThatCollectsDeliversNothingTheNextDeliversAllLines) {
  ASSERT_TRUE(Com.Open(3));
  Receive("A\r\nB\r\nC");
  EXPECT_TRUE(Lines.empty());
  EXPECT_EQ(Com.Received(), "A\r\nB\r\nC");
  Com.Poll();
  EXPECT_EQ(Lines, (TLines{"A", "B"}));
  EXPECT_EQ(Com.Received(), "C");
}

TEST_F(ComOnFakeDevice, BytesAlreadyWaitingAreTakenInByReadsThatCompleteAtOnce) {
  Line->ImmediateReads = {std::string(255, 'a'), std::string(255, 'b'), std::string(100, 'c')};
  ASSERT_TRUE(Com.Open(3));
  EXPECT_EQ(Com.Received(), std::string(255, 'a') + std::string(255, 'b') + std::string(100, 'c'));
  EXPECT_EQ(Line->Reads, 4);  // the fourth stays pending
  EXPECT_TRUE(Com.IsOpen());
}

// Open succeeds only on a line that is what the program relies on; otherwise
// the port is released and the reason names the step the port refused.
TEST(ComOpen, FailsWithTheRefusedStepAsReasonAndReleasesThePort) {
  const struct {
    const char* Refused;  // a set-up call, "Open" or "Read"
    bool Opens;
    const char* Reason;
  } Cases[] = {
      {"", true, ""},
      {"SetupQueues", true, ""},  // a request that a driver may keep to its own sizes
      {"SetTimeouts", false, "the read time-outs were refused: refused by the driver"},
      {"GetState", false, "the line settings could not be read: refused by the driver"},
      {"SetState", false, "the line settings were refused: refused by the driver"},
      {"Read", false, "reading could not be started: refused by the driver"},
      {"Open", false, "refused by the driver"},
  };
  for (const auto& Case : Cases) {
    auto Line = std::make_shared<TFakeLine>();
    Line->ErrorText = "refused by the driver";
    Line->Refuses = Case.Refused;
    Line->ReadFails = Line->Refuses == "Read";
    Line->OpenSucceeds = Line->Refuses != "Open";
    TCom Com(std::make_unique<TFakeSerialDevice>(Line));
    EXPECT_EQ(Com.Open(3), Case.Opens) << Case.Refused;
    EXPECT_EQ(Com.IsOpen(), Case.Opens) << Case.Refused;
    EXPECT_EQ(Line->IsOpen, Case.Opens) << Case.Refused;
    EXPECT_EQ(Com.LastErrorText(), Case.Reason) << Case.Refused;
    EXPECT_EQ(Com.Send("x"), Case.Opens ? 1u : 0u) << Case.Refused;
    // A record that could not be read is never written back.
    if (Line->Refuses == "GetState") {
      EXPECT_EQ(Line->SetStates, 0);
    }

    // The port was released: it opens once the step is no longer refused.
    Line->Refuses.clear();
    Line->ReadFails = false;
    Line->OpenSucceeds = true;
    EXPECT_EQ(Com.Open(3), !Case.Opens) << Case.Refused;
    EXPECT_TRUE(Com.IsOpen()) << Case.Refused;
    EXPECT_FALSE(Com.Open(3));
    EXPECT_EQ(Com.LastErrorText(), "the port is already open");
  }
}

TEST_F(ComOnFakeDevice, CallbackErrorsAreDiscardedLineByLine) {
  std::vector<std::string> Errors;
  Application->OnException = [&](const std::exception& Error) { Errors.push_back(Error.what()); };
  int Calls = 0;
  Com.FOnLine = [&](std::string Text) {
    Lines.push_back(Text);
    if (++Calls % 2 == 1) throw std::runtime_error("bad line " + Text);
    throw 7;
  };
  ASSERT_TRUE(Com.Open(3));
  Receive("A\r\nB\r\nC\r\n");
  Com.Poll();
  Application->OnException = nullptr;
  EXPECT_EQ(Lines, (TLines{"A", "B", "C"}));
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Com.IsOpen());
}

TEST_F(ComOnFakeDevice, CallbackThatClosesThePortStillGetsTheCompleteLines) {
  Com.FOnLine = [this](std::string Text) {
    if (Lines.empty()) Com.Close();
    Lines.push_back(std::move(Text));
  };
  ASSERT_TRUE(Com.Open(3));
  Receive("A\r\nB\r\nC\r\nD");
  Com.Poll();
  EXPECT_EQ(Lines, (TLines{"A", "B", "C"}));
  EXPECT_FALSE(Com.IsOpen());
  EXPECT_EQ(Line->Closes, 1);

  // No tick comes any more: the device is not even asked.
  const int Queries = Line->ResultQueries;
  TTimer Reference;
  Reference.SetInterval(10);
  int ReferenceTicks = 0;
  Reference.SetOnTimer([&](TObject*) { ++ReferenceTicks; });
  ASSERT_TRUE(WaitFor([&] { return ReferenceTicks >= 10; }));
  EXPECT_EQ(Line->ResultQueries, Queries);
  EXPECT_TRUE(LostReasons.empty());
}

// A callback that lets the loop run: the nested tick collects and issues the
// next read but delivers nothing; the dispatch under way delivers the new
// line once the callback has returned, searching from the front again. Here
// rather than on a pseudo-terminal: each tick is one Poll(), so the test says
// exactly which tick does what (that the poll timer ticks inside a nested
// loop at all is a timer test).
TEST_F(ComOnFakeDevice, NestedTickCollectsButOnlyTheOuterDispatchDelivers) {
  int Depth = 0;
  int DeepestCall = 0;
  TLines SeenInsideFirst;
  Com.FOnLine = [&](std::string Text) {
    ++Depth;
    DeepestCall = std::max(DeepestCall, Depth);
    Lines.push_back(Text);
    if (Text == "A") {
      Receive("B\r\n");  // a nested tick collects
      Com.Poll();        // and the next one finds the dispatch busy
      SeenInsideFirst = Lines;
      EXPECT_EQ(Com.Received(), "B\r\n");
    }
    --Depth;
  };
  ASSERT_TRUE(Com.Open(3));
  Receive("A\r\n");
  Com.Poll();
  EXPECT_EQ(SeenInsideFirst, (TLines{"A"}));
  EXPECT_EQ(Lines, (TLines{"A", "B"}));
  EXPECT_EQ(DeepestCall, 1);
  EXPECT_EQ(Com.Received(), "");
}

// A line of exactly MaxLineBytes whose CR comes in a read of its own: the
// tick in between must not cut it as a piece, or its LF would end an extra
// empty line. The same bytes in one read give one line.
TEST_F(ComOnFakeDevice, LineOfTheBoundWhoseCrComesAloneIsOneLine) {
  const std::string Full(TCom::MaxLineBytes, 'L');
  Line->ImmediateReads = {Full};
  ASSERT_TRUE(Com.Open(3));
  Receive("\r");
  Com.Poll();
  EXPECT_TRUE(Lines.empty());
  Receive("\nQ\r\n");
  Com.Poll();
  EXPECT_EQ(Lines, (TLines{Full, "Q"}));
  EXPECT_EQ(Com.Received(), "");
}

TEST_F(ComOnFakeDevice, WithoutCallbackLinesAreCutOutAndDropped) {
  Com.FOnLine = nullptr;
  ASSERT_TRUE(Com.Open(3));
  Receive("A\r\nB\r\nrest");
  Com.Poll();
  EXPECT_EQ(Com.Received(), "rest");
}

// A lost connection, however it shows: the pending read fails, or the next
// read cannot be issued after one has completed.
struct TLossCase {
  const char* Name;
  void (*Lose)(TFakeLine& Line, TCom& Com);
};

class ComLosesConnection : public ComOnFakeDevice, public testing::WithParamInterface<TLossCase> {};

TEST_P(ComLosesConnection, CompleteLinesComeFirstThenOneReportAndThePortIsClosed) {
  TLines Order;
  std::vector<uint32_t> SentInsideLines;
  Com.FOnLine = [&](std::string Text) {
    Order.push_back("line " + Text);
    SentInsideLines.push_back(Com.Send("reply\r\n"));
  };
  Com.FOnLost = [&](const std::string& Reason) {
    Order.push_back("lost: " + Reason);
    EXPECT_FALSE(Com.IsOpen());
  };
  ASSERT_TRUE(Com.Open(3));
  GetParam().Lose(*Line, Com);

  EXPECT_EQ(Order, (TLines{"line A", "line B", "lost: the device was disconnected"}));
  EXPECT_EQ(SentInsideLines, (std::vector<uint32_t>{0, 0}));
  EXPECT_FALSE(Com.IsOpen());
  EXPECT_FALSE(Line->IsOpen);
  EXPECT_EQ(Com.Received(), "C");
  EXPECT_EQ(Com.Send("x"), 0u);
  Com.Close();
  Com.Poll();  // a stray tick finds nothing to report
  EXPECT_EQ(Order.size(), 3u);
  EXPECT_EQ(Line->Closes, 1);

  Line->ReadFails = false;
  Line->ReadResultFails = false;
  EXPECT_TRUE(Com.Open(3));
  EXPECT_EQ(Com.Received(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Com, ComLosesConnection,
    testing::Values(TLossCase{"PendingReadFails",
                              [](TFakeLine& Line, TCom& Com) {
                                Line.Arrived = "A\r\nB\r\nC";
                                Com.Poll();  // collected; the lines wait for the next tick
                                Line.ReadResultFails = true;
                                Com.Poll();
                              }},
                    TLossCase{"NextReadCannotStart",
                              [](TFakeLine& Line, TCom& Com) {
                                Line.Arrived = "A\r\nB\r\nC";
                                Line.ReadFails = true;
                                Com.Poll();
                              }}),
    [](const testing::TestParamInfo<TLossCase>& Info) { return std::string(Info.param.Name); });

TEST_F(ComOnFakeDevice, LossFoundByANestedTickIsReportedAfterTheDispatchUnderWay) {
  TLines Order;
  Com.FOnLine = [&](std::string Text) {
    Order.push_back("line " + Text);
    if (Text == "A") {
      Line->ReadResultFails = true;
      Com.Poll();
      EXPECT_FALSE(Com.IsOpen());
    }
  };
  Com.FOnLost = [&](const std::string& Reason) { Order.push_back("lost: " + Reason); };
  ASSERT_TRUE(Com.Open(3));
  Receive("A\r\nB\r\n");
  Com.Poll();
  EXPECT_EQ(Order, (TLines{"line A", "line B", "lost: the device was disconnected"}));
}

TEST_F(ComOnFakeDevice, OpenStartsWithNothingOfThePreviousConnection) {
  ASSERT_TRUE(Com.Open(3));
  Receive("old line\r\nhalf");
  Com.Close();
  ASSERT_TRUE(Com.Open(4));
  EXPECT_EQ(Com.Received(), "");
  Receive("new\r\n");
  Com.Poll();
  EXPECT_EQ(Lines, (TLines{"new"}));
}

// An idle connection, on a device that tells when its read ends: the poll
// timer dozes instead of asking every tick, and wakes when the read ends.
TEST_F(ComOnFakeDevice, PollTimerDozesWhileNothingArrivesAndWakesWhenTheReadEnds) {
  Line->CanNotify = true;
  ASSERT_TRUE(Com.Open(3));
  ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(Line->Notify); }));
  const int Queries = Line->ResultQueries;
  TTimer Reference;
  Reference.SetInterval(10);
  int ReferenceTicks = 0;
  Reference.SetOnTimer([&](TObject*) { ++ReferenceTicks; });
  ASSERT_TRUE(WaitFor([&] { return ReferenceTicks >= 10; }));
  EXPECT_EQ(Line->ResultQueries, Queries);
  EXPECT_TRUE(Com.IsOpen());

  Line->Arrived = "A\r\nB";
  std::thread(std::exchange(Line->Notify, nullptr)).join();
  ASSERT_TRUE(WaitFor([&] { return Lines.size() == 1; }));
  EXPECT_EQ(Lines, TLines{"A"});
  EXPECT_EQ(Com.Received(), "B");
}

}  // namespace
