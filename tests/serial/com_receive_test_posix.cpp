// The receive pump on a pseudo-terminal: framing, bytes waiting at open, the
// bound on FReceived and lost connections. (A callback that runs the loop is
// tested over the fake device, tick by tick.)
#include <sys/ioctl.h>

#include "com_pty_fixture_posix.h"

namespace {

struct TFramingCase {
  const char* Name;
  std::vector<std::string> Reads;  // each arrives as a read of its own
  TLines Lines;
  std::string Rest;  // left in FReceived
};

class ComFraming : public ComOnPty, public testing::WithParamInterface<TFramingCase> {};

TEST_P(ComFraming, CutsLinesAtCrLfOnly) {
  const TFramingCase& Case = GetParam();
  ASSERT_TRUE(Com.Open(Port));
  for (const std::string& Read : Case.Reads) {
    FarEndSends(Read);
    ASSERT_TRUE(WaitFor([&] { return AllTakenIn(); }));
  }
  ASSERT_TRUE(WaitFor([&] { return Lines.size() >= Case.Lines.size(); }));
  EXPECT_EQ(Lines, Case.Lines);
  EXPECT_EQ(Com.Received(), Case.Rest);

  // A final CR LF ends the rest as a line of its own: nothing was delivered
  // early, and nothing is left behind.
  FarEndSends("\r\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() > Case.Lines.size(); }));
  TLines All = Case.Lines;
  All.push_back(Case.Rest);
  EXPECT_EQ(Lines, All);
  EXPECT_EQ(Com.Received(), "");
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Com, ComFraming,
    testing::Values(TFramingCase{"OneLine", {"ABC\r\n"}, {"ABC"}, ""},
                    TFramingCase{"EmptyLine", {"\r\n"}, {""}, ""},
                    TFramingCase{"TwoEmptyLines", {"\r\n\r\n"}, {"", ""}, ""},
                    TFramingCase{"TwoLinesInOneRead", {"A\r\nB\r\n"}, {"A", "B"}, ""},
                    TFramingCase{"CrLfSplitBetweenReads", {"AB\r", "\nC"}, {"AB"}, "C"},
                    TFramingCase{"LoneLfStaysInTheLine", {"A\nB\r\n"}, {"A\nB"}, ""},
                    TFramingCase{"CrBeforeCrLfStaysInTheLine", {"A\r\r\n"}, {"A\r"}, ""},
                    TFramingCase{"NulAndHighBytes",
                                 {"\0\x80\xff\x11\x13\x03\r\n"s},
                                 {"\0\x80\xff\x11\x13\x03"s},
                                 ""},
                    TFramingCase{"NoCrLfNoLine", {"ABC"}, {}, "ABC"},
                    TFramingCase{"SpacesAreKept", {" A \t\r\n"}, {" A \t"}, ""}),
    [](const testing::TestParamInfo<TFramingCase>& Info) { return std::string(Info.param.Name); });

TEST_F(ComOnPty, BytesWaitingAtOpenAreTakenIn255AtATimeAtOnce) {
  Pty.MakeRaw();
  std::string Waiting;
  for (int Index = 0; Index < 600; ++Index) Waiting.push_back(static_cast<char>('a' + Index % 26));
  FarEndSends(Waiting);
  ASSERT_TRUE(WaitFor([&] {
    int Queued = 0;
    return ioctl(Pty.Slave(), FIONREAD, &Queued) == 0 && Queued == 600;
  }));

  ASSERT_TRUE(Com.Open(Port));
  EXPECT_EQ(Com.Received(), Waiting.substr(0, 510));
  EXPECT_TRUE(WaitFor([&] { return Com.Received() == Waiting; }));
}

// A far end that never sends CR LF: the line goes to the callback in pieces
// of MaxLineBytes, and a later CR LF ends a line of the bytes after them.
TEST_F(ComOnPty, OverlongLineComesInPiecesAndNoByteIsLost) {
  constexpr size_t Max = TCom::MaxLineBytes;
  std::string Long;
  for (size_t Index = 0; Index < 2 * Max + 1000; ++Index) {
    Long.push_back(static_cast<char>('a' + Index % 26));
  }
  ASSERT_TRUE(Com.Open(Port));
  FarEndSends(Long);
  ASSERT_TRUE(WaitFor([&] { return Lines.size() == 2 && Com.Received().size() == 1000; }));
  EXPECT_EQ(Lines, (TLines{Long.substr(0, Max), Long.substr(Max, Max)}));
  FarEndSends("yz\r\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() == 3; }));
  EXPECT_EQ(Lines[2], Long.substr(2 * Max) + "yz");

  // However the bytes fall into reads, the pieces are the same.
  Lines.clear();
  FarEndSends(std::string(Max + 10, 'q') + "\r\nnext\r\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() == 3; }));
  EXPECT_EQ(Lines, (TLines{std::string(Max, 'q'), std::string(10, 'q'), "next"}));
  EXPECT_EQ(Com.Received(), "");
}

// A far end that sends as fast as the line takes it: the pump holds it back
// instead of gathering the flood in memory, and loses nothing.
TEST_F(ComOnPty, FloodComesWholeInOrderWhileTheBacklogStaysBounded) {
  TLines Sent;
  std::string Flood;
  while (Flood.size() < 8 * TCom::MaxBacklogBytes) {
    Sent.push_back("$PTNLQBA*" + std::to_string(Sent.size()));
    Flood += Sent.back() + "\r\n";
  }
  ASSERT_TRUE(Com.Open(Port));
  size_t MostWaiting = 0;
  const auto Watch = [&] {
    MostWaiting = std::max(MostWaiting, Com.Received().size());
    return Lines.size() >= Sent.size();
  };
  // Sending waits for room on the line and lets the window thread run meanwhile.
  for (size_t Done = 0; Done < Flood.size(); Done += 1024) {
    Pty.Send(Flood.substr(Done, 1024));
    Watch();
  }
  ASSERT_TRUE(WaitFor(Watch));
  EXPECT_EQ(Lines, Sent);
  EXPECT_LE(MostWaiting, TCom::MaxBacklogBytes + 255);
}

TEST_F(ComOnPty, NewConnectionStartsWithEmptyReceived) {
  ASSERT_TRUE(Com.Open(Port));
  FarEndSends("half");
  ASSERT_TRUE(WaitFor([&] { return Com.Received() == "half"; }));
  Com.Close();
  EXPECT_EQ(Com.Received(), "half");  // Close keeps it; the next Open drops it
  ASSERT_TRUE(Com.Open(Port));
  EXPECT_EQ(Com.Received(), "");
  FarEndSends("new\r\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() == 1; }));
  EXPECT_EQ(Lines, TLines{"new"});
}

TEST_F(ComOnPty, FarEndGoingAwayClosesThePortAndIsReportedOnce) {
  ASSERT_TRUE(Com.Open(Port));
  FarEndSends("A\r\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() == 1; }));
  Pty.CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return !LostReasons.empty(); }));
  EXPECT_EQ(LostReasons, TLines{"the device was disconnected"});
  EXPECT_FALSE(Com.IsOpen());
  EXPECT_EQ(Com.Send("x"), 0u);
  Com.Close();
  PumpFor(200ms);
  EXPECT_EQ(LostReasons.size(), 1u);

  // The device was released: the same object works on another line.
  TPseudoTerminal Other;
  Mapping.Add(9, Other.SlavePath());
  ASSERT_TRUE(Com.Open(9));
  Other.Send("B\r\n");
  ASSERT_TRUE(WaitFor([&] { return Lines.size() == 2; }));
  EXPECT_EQ(Lines, (TLines{"A", "B"}));
}

}  // namespace
