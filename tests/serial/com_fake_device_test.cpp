// TCom over a device driven by hand: each Poll() call is one tick, so the test
// decides exactly what has arrived at which tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_serial_device.h"
#include "serial/com.h"
#include "toolkit/application.h"
#include "toolkit/timer.h"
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

// A device that talks steadily: a read completes before every tick. Each tick
// collects it and delivers the lines that are complete by then.
TEST_F(ComOnFakeDevice, ReadCompletingBeforeEveryTickDoesNotHoldBackTheLines) {
  ASSERT_TRUE(Com.Open(3));
  TLines Sent;
  size_t DeliveredBySecondTick = 0;
  for (int Tick = 1; Tick <= 10; ++Tick) {
    // Each read ends the line before it and begins the next one.
    Sent.push_back("$PTNLQBA*" + std::to_string(Tick));
    Receive((Tick == 1 ? "" : "\r\n") + Sent.back());
    if (Tick == 2) DeliveredBySecondTick = Lines.size();
  }
  EXPECT_EQ(DeliveredBySecondTick, 1u);
  EXPECT_EQ(Lines, TLines(Sent.begin(), Sent.end() - 1));
  EXPECT_EQ(Com.Received(), Sent.back());
}

// A backlog (here bytes waiting at open, far more than the bound) comes a
// bounded number of lines a tick, and no read is issued while more than
// MaxBacklogBytes wait; every line still comes, once, in order.
TEST_F(ComOnFakeDevice, BacklogComesABoundedNumberOfLinesATickAndHoldsReadsBack) {
  TLines Sent;
  std::string Waiting;
  while (Waiting.size() < 3 * TCom::MaxBacklogBytes) {
    Sent.push_back("$PTNLQVR,S*" + std::to_string(Sent.size()));
    Waiting += Sent.back() + "\r\n";
  }
  Line->ImmediateReads = {Waiting};  // taken 255 bytes a read
  ASSERT_TRUE(Com.Open(3));
  EXPECT_TRUE(Com.IsOpen());
  EXPECT_GT(Com.Received().size(), TCom::MaxBacklogBytes);
  size_t MostWaiting = 0;
  size_t MostInATick = 0;
  for (int Tick = 0; Tick < 1000 && Lines.size() < Sent.size(); ++Tick) {
    const size_t Before = Lines.size();
    Com.Poll();
    MostInATick = std::max(MostInATick, Lines.size() - Before);
    MostWaiting = std::max(MostWaiting, Com.Received().size());
  }
  EXPECT_EQ(Lines, Sent);
  EXPECT_EQ(MostInATick, TCom::MaxLinesPerTick);
  EXPECT_LE(MostWaiting, TCom::MaxBacklogBytes + 255);
  EXPECT_EQ(Com.Received(), "");
}

// Lines and pieces of an overlong line are the same however the bytes fall
// into reads: in one go, or split at any point near the piece size.
TEST_F(ComOnFakeDevice, PiecesAndLinesDoNotDependOnWhereReadsEnd) {
  constexpr size_t Max = TCom::MaxLineBytes;
  const std::string A(Max, 'a');
  struct TCase {
    std::string Bytes;
    TLines Lines;
  };
  const TCase Cases[] = {
      {A + "\r\nb\r\n", {A, "b"}},
      {A + "a\r\nb\r\n", {A, "a", "b"}},
      {A + A + "\r\nb\r\n", {A, A, "b"}},
      {A + "\r\r\nb\r\n", {A, "\r", "b"}},
      {A.substr(1) + "\r\r\n", {A.substr(1) + "\r"}},
      {A + "\r\n\r\n", {A, ""}},
  };
  for (const TCase& Case : Cases) {
    std::vector<size_t> Splits = {Case.Bytes.size()};  // one go
    for (size_t At = Max - 2; At <= 2 * Max + 2 && At < Case.Bytes.size(); ++At) {
      if (At <= Max + 3 || At >= 2 * Max - 1) Splits.push_back(At);
    }
    for (const size_t Split : Splits) {
      SCOPED_TRACE("line of " + std::to_string(Case.Bytes.size()) + " bytes split at " +
                   std::to_string(Split));
      Com.Close();
      ASSERT_TRUE(Com.Open(3));
      Lines.clear();
      for (const std::string& Part : {Case.Bytes.substr(0, Split), Case.Bytes.substr(Split)}) {
        if (Part.empty()) continue;
        Line->Arrived = Part;
        while (Line->Arrived) Com.Poll();
      }
      Com.Poll();
      EXPECT_EQ(Lines, Case.Lines);
      EXPECT_EQ(Com.Received(), "");
    }
  }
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
  ASSERT_TRUE(PumpReferenceTicks(10));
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
  Line->ImmediateReads = {"A\r\nB\r\nC"};  // taken in at open; no tick has delivered them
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

INSTANTIATE_TEST_SUITE_P(Com, ComLosesConnection,
                         testing::Values(TLossCase{"PendingReadFails",
                                                   [](TFakeLine& Line, TCom& Com) {
                                                     Line.ReadResultFails = true;
                                                     Com.Poll();
                                                   }},
                                         TLossCase{"NextReadCannotStart",
                                                   [](TFakeLine& Line, TCom& Com) {
                                                     Line.Arrived = "";  // completes with no bytes
                                                     Line.ReadFails = true;
                                                     Com.Poll();
                                                   }}),
                         [](const testing::TestParamInfo<TLossCase>& Info) {
                           return std::string(Info.param.Name);
                         });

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
  Line->ImmediateReads = {"old line\r\nhalf"};  // taken in at open, before any tick
  ASSERT_TRUE(Com.Open(3));
  Com.Close();
  ASSERT_TRUE(Com.Open(4));
  EXPECT_EQ(Com.Received(), "");
  Receive("new\r\n");
  Com.Poll();
  EXPECT_EQ(Lines, (TLines{"new"}));
}

// A far end that holds the line: only the write that stalls waits for its
// bound; the rest of its message goes out first once the line moves, and the
// messages meanwhile are dropped whole, without waiting.
TEST_F(ComOnFakeDevice, HeldLineCostsOneBoundAndNoMessageIsCutOrGlued) {
  // An observer's record of what went out is the wire, byte for byte.
  struct TWireRecord : TComObserver {
    std::string Out;
    TLines Dropped;
    void Written(const std::string& Text, uint32_t Count, bool WasDropped) override {
      if (WasDropped) Dropped.push_back(Text);
      Out += Text.substr(0, Count);
    }
  } Record;
  Com.AddObserver(&Record);
  TLines Events;
  Com.FOnOutputStalled = [&] { Events.push_back("stalled"); };
  Com.FOnOutputResumed = [&](uint32_t Dropped) {
    Events.push_back("moving, dropped " + std::to_string(Dropped));
  };
  ASSERT_TRUE(Com.Open(3));
  EXPECT_EQ(Com.Send("one\r\n"), 5u);
  Line->WriteRoom = 3;  // the line takes three more bytes, then holds
  EXPECT_EQ(Com.Send("two\r\n"), 3u);
  EXPECT_EQ(Events, TLines{"stalled"});
  EXPECT_EQ(Com.Send("three\r\n"), 0u);
  Com.Poll();
  Line->WriteRoom = 1;  // the line moves a little: one byte of the rest
  Com.Poll();
  EXPECT_EQ(Com.Send("four\r\n"), 0u);
  EXPECT_EQ(Line->Written, "one\r\ntwo\r");
  EXPECT_EQ(Events, TLines{"stalled"});

  Line->WriteRoom = SIZE_MAX;  // the line moves again
  Com.Poll();
  EXPECT_EQ(Events, (TLines{"stalled", "moving, dropped 2"}));
  EXPECT_EQ(Com.Send("five\r\n"), 6u);
  EXPECT_EQ(Line->Written, "one\r\ntwo\r\nfive\r\n");
  const auto Waited =
      std::count_if(Line->WriteBounds.begin(), Line->WriteBounds.end(),
                    [](std::chrono::milliseconds Bound) { return Bound.count() > 0; });
  EXPECT_EQ(Waited, 3);  // "one", "two" and "five"
  EXPECT_EQ(Record.Out, Line->Written);
  EXPECT_EQ(Record.Dropped, (TLines{"three\r\n", "four\r\n"}));
  Com.RemoveObserver(&Record);
}

// A device that takes every byte but cannot get them out (its own queue does
// not drain) has stalled as well; a new connection owes the old one nothing.
TEST_F(ComOnFakeDevice, OutputThatDoesNotDrainStallsAndANewConnectionStartsAfresh) {
  int Stalls = 0;
  std::vector<uint32_t> Resumed;
  Com.FOnOutputStalled = [&] { ++Stalls; };
  Com.FOnOutputResumed = [&](uint32_t Dropped) { Resumed.push_back(Dropped); };
  ASSERT_TRUE(Com.Open(3));
  Line->Drained = false;
  EXPECT_EQ(Com.Send("pair\r\n"), 6u);
  EXPECT_EQ(Stalls, 1);
  EXPECT_EQ(Com.Send("reply\r\n"), 0u);
  Line->Drained = true;
  Com.Poll();
  EXPECT_EQ(Resumed, std::vector<uint32_t>{1});

  Line->WriteRoom = 2;
  EXPECT_EQ(Com.Send("half\r\n"), 2u);
  EXPECT_EQ(Stalls, 2);
  Com.Close();
  Line->WriteRoom = SIZE_MAX;
  ASSERT_TRUE(Com.Open(3));
  EXPECT_EQ(Com.Send("new\r\n"), 5u);
  EXPECT_EQ(Line->Written, "pair\r\nhanew\r\n");
  EXPECT_EQ(Resumed, std::vector<uint32_t>{1});
}

// An idle connection, on a device that tells when its read ends: the poll
// timer dozes instead of asking every tick, and wakes when the read ends.
TEST_F(ComOnFakeDevice, PollTimerDozesWhileNothingArrivesAndWakesWhenTheReadEnds) {
  Line->CanNotify = true;
  ASSERT_TRUE(Com.Open(3));
  ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(Line->Notify); }));
  const int Queries = Line->ResultQueries;
  ASSERT_TRUE(PumpReferenceTicks(10));
  EXPECT_EQ(Line->ResultQueries, Queries);
  EXPECT_TRUE(Com.IsOpen());

  Line->Arrived = "A\r\nB";
  std::thread(std::exchange(Line->Notify, nullptr)).join();
  ASSERT_TRUE(WaitFor([&] { return Lines.size() == 1; }));
  EXPECT_EQ(Lines, TLines{"A"});
  EXPECT_EQ(Com.Received(), "B");
}

// The end of a read is a pass of its own: the wake collects the read, issues
// the next one and delivers the lines as soon as the loop gets to it, without
// waiting for the poll timer's beat (here: a few passes of the loop, none of
// which waits for anything).
TEST_F(ComOnFakeDevice, ReadThatEndsIsDeliveredOnItsWakeWithoutWaitingForATick) {
  Line->CanNotify = true;
  ASSERT_TRUE(Com.Open(3));
  ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(Line->Notify); }));
  for (const std::string Query : {"$PTNLQBA*54", "$PTNLQPT*4B"}) {
    SCOPED_TRACE(Query);
    const size_t Before = Lines.size();
    const int Reads = Line->Reads;
    Line->Arrived = Query + "\r\n";
    std::thread(std::exchange(Line->Notify, nullptr)).join();
    for (int Pass = 0; Pass < 100 && Lines.size() == Before; ++Pass) {
      Application->ProcessMessages();
    }
    ASSERT_EQ(Lines.size(), Before + 1);
    EXPECT_EQ(Lines.back(), Query);
    EXPECT_EQ(Line->Reads, Reads + 1);  // the next read is pending again
    // and the timer dozes again until it ends.
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(Line->Notify); }));
  }
}

// A flood, whether it leaves a backlog beyond the bound at every pass (the
// poll timer's ticks then deliver it) or ends a read at every pass (each
// pass woken by the read's end): no pass delivers more than MaxLinesPerTick
// lines, every line comes once and in order, and another timer of the
// window thread (the pair's, say) keeps ticking while it lasts.
TEST_F(ComOnFakeDevice, FloodComesABoundedNumberOfLinesAPassAndOtherTimersGetTheirTurn) {
  struct TFloodCase {
    const char* Name;
    bool Backlog;  // taken in at once beyond the bound, or one read a pass
  };
  for (const TFloodCase Case : {TFloodCase{"backlog", true}, TFloodCase{"a read a pass", false}}) {
    SCOPED_TRACE(Case.Name);
    Com.Close();
    Lines.clear();
    Line->Notify = nullptr;
    Line->CanNotify = true;
    ASSERT_TRUE(Com.Open(3));
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(Line->Notify); }));
    TLines Sent;
    std::string Flood;
    while (Flood.size() < 64 * 1024) {
      Sent.push_back("Q" + std::to_string(Sent.size()));
      Flood += Sent.back() + "\r\n";
    }
    int PairTicks = 0;
    std::vector<int> PairTicksAtLine;
    Com.FOnLine = [&](std::string Text) {
      Lines.push_back(std::move(Text));
      PairTicksAtLine.push_back(PairTicks);
    };
    TTimer Pair;
    Pair.SetInterval(1);
    Pair.SetOnTimer([&](TObject*) { ++PairTicks; });
    if (Case.Backlog) {
      Line->ImmediateReads = {Flood};
      Line->Arrived = "";  // the pending read ends empty; the next ones complete at once
    } else {
      Line->Arrived = Flood;  // 255 bytes a read
    }
    std::thread(std::exchange(Line->Notify, nullptr)).join();
    // One pass of the pump at most in each pass of the loop.
    size_t MostInAPass = 0;
    const auto Deadline = std::chrono::steady_clock::now() + WaitDeadline;
    while (Lines.size() < Sent.size() && std::chrono::steady_clock::now() < Deadline) {
      const size_t Before = Lines.size();
      Application->ProcessMessages();
      MostInAPass = std::max(MostInAPass, Lines.size() - Before);
    }
    ASSERT_EQ(Lines, Sent);
    EXPECT_LE(MostInAPass, TCom::MaxLinesPerTick);
    EXPECT_GT(PairTicksAtLine.back(), PairTicksAtLine.front());
    Com.FOnLine = [this](std::string Text) { Lines.push_back(std::move(Text)); };
  }
}

}  // namespace
