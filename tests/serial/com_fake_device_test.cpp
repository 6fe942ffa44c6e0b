// TCom over a device driven by hand, on a clock the test moves: what arrives
// when, what the line takes when, and exactly when the countdowns end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "asio_loop_test.h"
#include "fake_serial_device.h"
#include "serial/com.h"

namespace {

using namespace std::chrono_literals;
using TLines = std::vector<std::string>;

// 96 bytes take 50 ms on the wire at 19200 baud, 10 bits a byte.
const std::string Pair(94, 'p');
const std::string PairLine = Pair + "\r\n";
constexpr auto PairWire = 50ms;
constexpr auto Margin = std::chrono::milliseconds(TCom::SendMarginMs);

class ComOnFakeDevice : public ManualClockTest, public TComEvents, public TComObserver {
 protected:
  ComOnFakeDevice() {
    Com.SetEvents(this);
    Com.AddObserver(this);
  }

  void ComLine(std::string Text) override {
    Events.push_back("line " + Text);
    Lines.push_back(Text);
    if (OnLine) OnLine(Text);
  }
  void ComLost(const std::string& Reason) override { Events.push_back("lost: " + Reason); }
  void ComOutputStalled() override { Events.push_back("stalled"); }
  void ComOutputResumed(uint32_t Dropped) override {
    Events.push_back("resumed, dropped " + std::to_string(Dropped));
  }
  void ComOutputIdle() override { Events.push_back("idle"); }

  void PortOpened(const std::string& Port) override { Record.push_back("opened " + Port); }
  void PortClosed() override { Record.push_back("closed"); }
  void PortLost(const std::string& Reason) override { Record.push_back("lost: " + Reason); }
  void Written(const std::string& Text, uint32_t Count, bool Dropped) override {
    Record.push_back((Dropped ? "dropped " : "wrote ") + Text + " " + std::to_string(Count));
  }

  std::shared_ptr<TFakeLine> Line = std::make_shared<TFakeLine>(Loop);
  TCom Com{Loop, std::make_unique<TFakeSerialDevice>(Line)};
  TLines Events;  // what the owner was told, in order
  TLines Lines;
  TLines Record;  // what the observer was told
  std::function<void(const std::string&)> OnLine;
};

TEST_F(ComOnFakeDevice, OpenTellsWhyItFailedAndHoldsOneConnectionAtATime) {
  Line->OpenSucceeds = false;
  EXPECT_FALSE(Com.Open(3));
  EXPECT_EQ(Com.LastErrorText(), "refused by the driver");
  EXPECT_FALSE(Com.IsOpen());

  Line->OpenSucceeds = true;
  ASSERT_TRUE(Com.Open(3));
  EXPECT_EQ(Com.LastErrorText(), "");
  EXPECT_FALSE(Com.OpenPath("/dev/ttyUSB0"));
  EXPECT_EQ(Com.LastErrorText(), "the port is already open");
  EXPECT_TRUE(Com.IsOpen());
  EXPECT_TRUE(Line->ReadPending());
  Com.Close();
  Com.Close();
  ASSERT_TRUE(Com.OpenPath("/dev/ttyUSB0"));
  EXPECT_EQ(Record, (TLines{"opened COM3", "closed", "opened /dev/ttyUSB0"}));
  Settle();
  EXPECT_EQ(Events, TLines{});
}

// No quiet gap: the line goes to the owner as its CR LF comes in, with the
// clock standing still, and the next read is under way again.
TEST_F(ComOnFakeDevice, LineIsHandedOnTheMomentItsCrLfIsIn) {
  ASSERT_TRUE(Com.Open(3));
  Line->Arrive("$PTNLQBA*54\r\n$PTNL");
  EXPECT_EQ(Lines, TLines{});  // through the loop, not from inside the read
  Settle();
  EXPECT_EQ(Lines, TLines{"$PTNLQBA*54"});
  EXPECT_EQ(Com.Received(), "$PTNL");
  EXPECT_TRUE(Line->ReadPending());
}

struct TFramingCase {
  const char* Name;
  std::vector<std::string> Reads;  // each completes a read of its own
  TLines Lines;
  std::string Rest;  // left undelivered
};

// The framing rules hold however the bytes fall into reads.
TEST_F(ComOnFakeDevice, CutsLinesAtCrLfOnlyHoweverTheReadsFall) {
  using namespace std::string_literals;
  constexpr size_t Max = TCom::MaxLineBytes;
  const std::string Long(Max, 'a');
  const TFramingCase Cases[] = {
      {"one line", {"ABC\r\n"}, {"ABC"}, ""},
      {"empty lines", {"\r\n\r\n"}, {"", ""}, ""},
      {"many lines in one read", {"A\r\nB\r\nC\r\nD"}, {"A", "B", "C"}, "D"},
      {"CR LF split between reads", {"AB\r", "\nC"}, {"AB"}, "C"},
      {"lone LF and CR stay in the line", {"A\nB\rC\r\n"}, {"A\nB\rC"}, ""},
      {"CR before CR LF stays", {"A\r\r\n"}, {"A\r"}, ""},
      {"NUL and high bytes", {"\0\x80\xff\x11\x13\x03\r\n"s}, {"\0\x80\xff\x11\x13\x03"s}, ""},
      {"no CR LF, no line", {"ABC"}, {}, "ABC"},
      {"long line in pieces", {Long, Long, "b\r\n"}, {Long, Long, "b"}, ""},
      {"piece whose CR LF is split", {Long + "\r", "\nb\r\n"}, {Long, "b"}, ""},
      {"piece then short line", {Long + "a\r\n"}, {Long, "a"}, ""},
  };
  for (const TFramingCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Com.Close();
    ASSERT_TRUE(Com.Open(3));
    Lines.clear();
    for (const std::string& Read : Case.Reads) {
      Line->Arrive(Read);
      Settle();
    }
    EXPECT_EQ(Lines, Case.Lines);
    EXPECT_EQ(Com.Received(), Case.Rest);
  }
}

// A flood comes a bounded number of lines a pass, each pass one handler of
// the loop, so that other receivers' work runs between them; and while more
// than MaxBacklogBytes wait no read is issued, so the far end is held back by
// the line instead of the backlog growing. Every line still comes once, in
// order.
TEST_F(ComOnFakeDevice, FloodComesABoundedNumberOfLinesAPassAndHoldsReadsBack) {
  TLines Sent;
  std::string Flood;
  while (Flood.size() < 3 * TCom::MaxBacklogBytes) {
    Sent.push_back("Q" + std::to_string(Sent.size()));
    Flood += Sent.back() + "\r\n";
  }
  ASSERT_TRUE(Com.Open(3));
  Line->Arrive(Flood);
  size_t MostInAPass = 0;
  size_t MostWaiting = 0;
  int Passes = 0;
  bool ReadWhileFull = false;
  while (Lines.size() < Sent.size() && Passes < 10000) {
    const size_t Before = Lines.size();
    Loop.Context().restart();
    if (Loop.Context().poll_one() == 0) break;
    ++Passes;
    MostInAPass = std::max(MostInAPass, Lines.size() - Before);
    MostWaiting = std::max(MostWaiting, Com.Received().size());
    ReadWhileFull =
        ReadWhileFull || (Line->ReadPending() && Com.Received().size() > TCom::MaxBacklogBytes);
  }
  EXPECT_EQ(Lines, Sent);
  EXPECT_EQ(MostInAPass, TCom::MaxLinesPerPass);
  EXPECT_FALSE(ReadWhileFull);
  EXPECT_LE(MostWaiting, TCom::MaxBacklogBytes + 4096);
  EXPECT_EQ(Com.Received(), "");
  EXPECT_TRUE(Line->ReadPending());
}

TEST_F(ComOnFakeDevice, ErrorsOfTheLineHandlerConcernThatLineOnly) {
  int Calls = 0;
  OnLine = [&](const std::string& Text) {
    if (++Calls % 2 == 1) throw std::runtime_error("bad line " + Text);
    throw 7;
  };
  ASSERT_TRUE(Com.Open(3));
  Line->Arrive("A\r\nB\r\nC\r\n");
  Settle();
  EXPECT_EQ(Lines, (TLines{"A", "B", "C"}));
  EXPECT_TRUE(Com.IsOpen());
  EXPECT_TRUE(Line->ReadPending());
}

// However the loss shows (the read or the write fails), the port is closed at
// once, the lines complete before it still come, and the loss is told once,
// after them.
TEST_F(ComOnFakeDevice, LossDeliversTheCompleteLinesFirstThenIsToldOnce) {
  const struct {
    const char* Name;
    void (*Lose)(TFakeLine& Line);
  } Cases[] = {
      {"read fails", [](TFakeLine& Line) { Line.FailRead(); }},
      {"write fails", [](TFakeLine& Line) { Line.FailWrite(); }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Events.clear();
    Lines.clear();
    Record.clear();
    Line->Room(0);
    ASSERT_TRUE(Com.Open(3));
    std::string Burst;
    for (size_t Index = 0; Index < 4 * TCom::MaxLinesPerPass; ++Index) Burst += "L\r\n";
    Line->Arrive(Burst + "half");
    Com.Send("held\r\n");
    Loop.Context().restart();
    ASSERT_EQ(Loop.Context().poll_one(), 1u);  // the read: one pass, the rest posted
    ASSERT_EQ(Lines.size(), TCom::MaxLinesPerPass);
    Case.Lose(*Line);
    bool OpenAtLastLine = true;
    OnLine = [&](const std::string&) {
      OpenAtLastLine = Com.IsOpen();
      Com.Send("reply\r\n");
    };
    Settle();
    OnLine = nullptr;
    EXPECT_FALSE(OpenAtLastLine);
    EXPECT_EQ(Lines.size(), 4 * TCom::MaxLinesPerPass);
    EXPECT_EQ(Events.back(), "lost: the device was disconnected");
    EXPECT_EQ(std::count(Events.begin(), Events.end(), Events.back()), 1);
    EXPECT_EQ(Record.back(), "lost: the device was disconnected");
    EXPECT_EQ(Com.Received(), "half");
    EXPECT_FALSE(Com.IsOpen());
    EXPECT_EQ(Line->Written, "");
    Com.Close();  // nothing left to close
    Advance(10s);
    EXPECT_EQ(std::count(Events.begin(), Events.end(), Events.back()), 1);
    EXPECT_EQ(std::count(Record.begin(), Record.end(), "closed"), 0);
    Line->Room(SIZE_MAX);
  }
}

// Lines that were complete when the owner closed the port still come; a new
// connection owes nothing to the last one.
TEST_F(ComOnFakeDevice, CloseKeepsTheCompleteLinesAndANewConnectionStartsAfresh) {
  OnLine = [&](const std::string&) {
    if (Lines.size() == 1) Com.Close();
  };
  ASSERT_TRUE(Com.Open(3));
  Line->Arrive("A\r\nB\r\nC\r\nhalf");
  Settle();
  EXPECT_EQ(Lines, (TLines{"A", "B", "C"}));
  EXPECT_FALSE(Com.IsOpen());
  EXPECT_EQ(Com.Received(), "half");
  OnLine = nullptr;

  Line->Room(0);
  ASSERT_TRUE(Com.Open(3));
  EXPECT_EQ(Com.Received(), "");
  Com.Send(PairLine);  // held by the line, then the connection ends
  Com.Close();
  Line->Room(SIZE_MAX);
  ASSERT_TRUE(Com.Open(3));
  Com.Send("new\r\n");
  Line->Arrive("D\r\n");
  Advance(10s);
  EXPECT_EQ(Line->Written, "new\r\n");
  EXPECT_EQ(Lines, (TLines{"A", "B", "C", "D"}));
  EXPECT_EQ(Events, (TLines{"line A", "line B", "line C", "line D", "idle"}));
}

// Messages go out whole and in order, one write at a time, however little
// each write takes; the observers hear the running count as bytes go out.
TEST_F(ComOnFakeDevice, MessagesGoOutWholeInOrderOneWriteAtATime) {
  Line->WriteChunk = 2;
  ASSERT_TRUE(Com.Open(3));
  Record.clear();
  Com.Send("one\r\n");
  Com.Send("");
  Com.Send("two\r\n");
  EXPECT_FALSE(Com.OutputIdle());
  Settle();
  EXPECT_EQ(Line->Written, "one\r\ntwo\r\n");
  EXPECT_EQ(Line->OverlappingOperations, 0);
  // Each part as it went: the rest of the message, of which so many bytes.
  EXPECT_EQ(Record, (TLines{"wrote one\r\n 2", "wrote e\r\n 2", "wrote \n 1", "wrote two\r\n 2",
                            "wrote o\r\n 2", "wrote \n 1"}));
  EXPECT_EQ(Events, TLines{"idle"});
  EXPECT_TRUE(Com.OutputIdle());
}

// Nothing from inside Open, Send or Close reaches the owner: a message for
// nobody (a virtual port whose device side nobody holds) is dropped whole, and
// the idle line is told through the loop, once.
TEST_F(ComOnFakeDevice, MessageForNobodyIsDroppedWholeAndTheIdleComesThroughTheLoop) {
  Line->FarEndPresent = false;
  ASSERT_TRUE(Com.Open(3));
  Com.Send(PairLine);
  EXPECT_EQ(Events, TLines{});
  EXPECT_EQ(Record.back(), "dropped " + PairLine + " 96");
  Settle();
  EXPECT_EQ(Events, TLines{"idle"});
  Advance(10s);
  EXPECT_EQ(Events, TLines{"idle"});
  EXPECT_EQ(Line->Written, "");

  Line->FarEndPresent = true;
  Com.Send("back\r\n");
  Com.Close();
  EXPECT_EQ(Events, TLines{"idle"});
  Settle();
  EXPECT_EQ(Line->Written, "back\r\n");  // the line had taken it before the close
  EXPECT_EQ(Events, TLines{"idle"});
}

// The idle line: once the last write has ended and the driver has put out
// what it still held, at the line's rate. A message sent meanwhile moves it
// on: the idle is told once, when both are out.
TEST_F(ComOnFakeDevice, IdleComesOnceTheDriverHasPutOutWhatItHolds) {
  ASSERT_TRUE(Com.Open(3));
  Line->OutputQueued = 96;  // 50 ms of it
  Com.Send(PairLine);
  Advance(PairWire - 1ms);
  EXPECT_EQ(Events, TLines{});
  EXPECT_FALSE(Com.OutputIdle());
  Advance(1ms);
  EXPECT_EQ(Events, TLines{"idle"});
  EXPECT_TRUE(Com.OutputIdle());

  Com.Send(PairLine);
  Advance(20ms);
  Line->Room(0);
  Com.Send("reply\r\n");  // held by the line beyond the pair's time on the wire
  Advance(PairWire);
  EXPECT_EQ(Events, TLines{"idle"});
  Line->Room(SIZE_MAX);  // taken now; the driver holds 96 bytes again
  Advance(PairWire - 1ms);
  EXPECT_EQ(Events, TLines{"idle"});
  Advance(1ms);
  EXPECT_EQ(Events, (TLines{"idle", "idle"}));
  Advance(10s);
  EXPECT_EQ(Events, (TLines{"idle", "idle"}));

  Line->OutputQueued = 0;  // a line that puts its bytes out at once
  Com.Send(PairLine);
  Settle();
  EXPECT_EQ(Events, (TLines{"idle", "idle", "idle"}));
}

// A message told of when out has an idle of its own: a reply queued behind
// it that the line has not taken yet does not put it off, so that a flood of
// replies never holds a stream's beat.
TEST_F(ComOnFakeDevice, AMessageToldOfWhenOutIsIdleThoughRepliesWaitBehindIt) {
  ASSERT_TRUE(Com.Open(3));
  Line->OutputQueued = 96;  // 50 ms of it
  Com.Send(PairLine, true);
  Settle();
  Line->Room(0);
  Com.Send("reply\r\n");  // held by the line
  Advance(PairWire - 1ms);
  EXPECT_EQ(Events, TLines{});
  EXPECT_FALSE(Com.OutputIdle());
  Advance(1ms);
  EXPECT_EQ(Events, TLines{"idle"});
  Line->Room(SIZE_MAX);  // the reply is taken: the queue's own idle follows
  Settle();
  Advance(PairWire);
  EXPECT_EQ(Events, (TLines{"idle", "idle"}));
}

// A line that does not take a message within its wire time plus the margin,
// counted from the start of its own write: the output stalls, the messages
// behind it and those sent meanwhile are dropped whole, the rest of it still
// goes out first when the line moves, and then the output resumes.
TEST_F(ComOnFakeDevice, HeldLineStallsAtWireTimePlusMarginAndNoMessageIsCutOrGlued) {
  ASSERT_TRUE(Com.Open(3));
  Record.clear();
  Line->Room(0);
  const std::string Second(94, 's');
  const std::string Third(94, 't');
  Com.Send(PairLine);
  Com.Send(Second + "\r\n");
  Advance(2s);
  Line->Room(96 + 10);               // the first message goes, and 10 bytes of the second
  Advance(PairWire + Margin - 1ms);  // the second's countdown started 2 s in
  EXPECT_EQ(Events, TLines{});
  Com.Send(Third + "\r\n");  // queued behind it
  Advance(1ms);
  EXPECT_EQ(Events, TLines{"stalled"});
  Com.Send("four\r\n");
  Advance(1min);
  EXPECT_EQ(Events, TLines{"stalled"});

  Line->Room(SIZE_MAX);
  Settle();
  EXPECT_EQ(Events, (TLines{"stalled", "resumed, dropped 2", "idle"}));
  Com.Send("five\r\n");
  Settle();
  EXPECT_EQ(Line->Written, PairLine + Second + "\r\nfive\r\n");
  EXPECT_EQ(Record, (TLines{"wrote " + PairLine + " 96", "wrote " + Second + "\r\n 10",
                            "dropped " + Third + "\r\n 0", "dropped four\r\n 0",
                            "wrote " + Second.substr(10) + "\r\n 86", "wrote five\r\n 6"}));
}

// Queries that come faster than the line takes their replies are held back
// by the line, as a writer that waited held them: every one is answered, in
// order, and no read is issued while the replies are behind. A line that
// stalls meanwhile drops the replies instead, and the queries go on being
// handled.
TEST_F(ComOnFakeDevice, RepliesTheLineHasNotTakenHoldTheNextQueriesBack) {
  ASSERT_TRUE(Com.Open(3));
  const std::string Reply(100, 'r');
  OnLine = [&](const std::string&) { Com.Send(Reply + "\r\n"); };
  std::string Flood;
  for (int Index = 0; Index < 2000; ++Index) Flood += "Q" + std::to_string(Index) + "\r\n";
  Line->Room(0);
  Line->Arrive(Flood);
  Settle();
  const size_t HandledWhileHeld = Lines.size();
  EXPECT_GT(HandledWhileHeld, 0u);
  EXPECT_LT(HandledWhileHeld * (Reply.size() + 2), TCom::HoldInputBytes + 2 * Reply.size());
  EXPECT_FALSE(Line->ReadPending());
  // The line takes a little at a time: everything is answered in the end.
  for (int Round = 0; Round < 10000 && Lines.size() < 2000; ++Round) {
    Line->Room(700);
    Settle();
  }
  Line->Room(SIZE_MAX);
  Settle();
  EXPECT_EQ(Lines.size(), 2000u);
  EXPECT_EQ(Line->Written.size(), 2000 * (Reply.size() + 2));
  EXPECT_EQ(std::count(Record.begin(), Record.end(), "dropped " + Reply + "\r\n 0"), 0);
  EXPECT_TRUE(Line->ReadPending());

  // Held again, then stalled: the rest of the queries are handled and their
  // replies dropped, so that the far end is not held up by its own line.
  Line->Room(0);
  Line->Arrive(Flood);
  Settle();
  EXPECT_LT(Lines.size(), 4000u);
  Advance(10s);
  EXPECT_EQ(Lines.size(), 4000u);
  EXPECT_EQ(std::count(Events.begin(), Events.end(), "stalled"), 1);
}

// The queue holds MaxQueuedBytes; a message beyond that is dropped whole.
TEST_F(ComOnFakeDevice, MessageBeyondTheQueueBoundIsDroppedWhole) {
  ASSERT_TRUE(Com.Open(3));
  Line->Room(0);
  const std::string Block(TCom::MaxQueuedBytes / 16, 'b');
  for (int Index = 0; Index < 16; ++Index) Com.Send(Block);
  Com.Send("x");
  EXPECT_EQ(Record.back(), "dropped x 0");
  Line->Room(SIZE_MAX);
  Settle();
  EXPECT_EQ(Line->Written.size(), TCom::MaxQueuedBytes);
  EXPECT_EQ(Events, TLines{"idle"});
}

// The owner may destroy the port object while a read, a write, a posted pass
// and countdowns are under way, even from inside its line handler: nothing
// runs afterwards.
TEST_F(ComOnFakeDevice, DestroyedWithWorkUnderWayRunsNothingAfterwards) {
  for (const bool FromLineHandler : {false, true}) {
    SCOPED_TRACE(FromLineHandler ? "from the line handler" : "between passes");
    auto Line = std::make_shared<TFakeLine>(Loop);
    auto Port = std::make_unique<TCom>(Loop, std::make_unique<TFakeSerialDevice>(Line));
    Port->SetEvents(this);
    ASSERT_TRUE(Port->Open(3));
    std::string Burst;
    for (size_t Index = 0; Index < 2 * TCom::MaxLinesPerPass; ++Index) Burst += "L\r\n";
    Line->Arrive(Burst);
    Line->Room(10);
    Port->Send(PairLine);
    Lines.clear();
    OnLine = [&](const std::string&) {
      if (FromLineHandler) Port.reset();
    };
    Loop.Context().restart();
    Loop.Context().poll_one();
    if (!FromLineHandler) Port.reset();
    Line->FailRead();
    Advance(1min);
    EXPECT_EQ(Port, nullptr);
    EXPECT_EQ(Lines.size(), FromLineHandler ? 1u : TCom::MaxLinesPerPass);
    EXPECT_EQ(std::count(Events.begin(), Events.end(), "stalled"), 0);
    EXPECT_FALSE(Line->IsOpen);
    OnLine = nullptr;
  }
}

}  // namespace
