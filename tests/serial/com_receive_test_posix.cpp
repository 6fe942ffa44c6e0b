// Receiving on a pseudo-terminal: bytes unchanged, bytes waiting at the open,
// a flood held back by the line, a new connection and a device that goes
// away. (Where lines end, and when, is tested over the fake device.)
#include <sys/ioctl.h>

#include "com_pty_fixture_posix.h"

namespace {

using ComReceive = ComOnPty;

TEST_F(ComReceive, EveryByteFromTheFarEndArrivesUnchanged) {
  ASSERT_TRUE(Com.Open(Port));
  FarEndSends(EveryByte());  // holds no CR LF pair
  ASSERT_TRUE(RunUntil([&] { return Com.Received() == EveryByte(); }));
  FarEndSends("\r\n");
  ASSERT_TRUE(RunUntil([&] { return Events.Lines.size() == 1; }));
  EXPECT_EQ(Events.Lines, TLines{EveryByte()});
  EXPECT_EQ(Com.Received(), "");
}

TEST_F(ComReceive, BytesWaitingAtOpenAreTakenIn) {
  Pty.MakeRaw();
  std::string Waiting;
  for (int Index = 0; Index < 600; ++Index) Waiting.push_back(static_cast<char>('a' + Index % 26));
  FarEndSends(Waiting + "\r\nrest");
  ASSERT_TRUE(RunUntil([&] {
    int Queued = 0;
    return ioctl(Pty.Slave(), FIONREAD, &Queued) == 0 && Queued == 606;
  }));
  ASSERT_TRUE(Com.Open(Port));
  ASSERT_TRUE(RunUntil([&] { return AllTakenIn(); }));
  EXPECT_EQ(Events.Lines, TLines{Waiting});
  EXPECT_EQ(Com.Received(), "rest");
}

// A far end that sends as fast as the line takes it: the port holds it back
// on the line instead of gathering the flood in memory, and loses nothing.
TEST_F(ComReceive, FloodComesWholeInOrderWhileTheBacklogStaysBounded) {
  TLines Sent;
  std::string Flood;
  while (Flood.size() < 8 * TCom::MaxBacklogBytes) {
    Sent.push_back("$PTNLQBA*" + std::to_string(Sent.size()));
    Flood += Sent.back() + "\r\n";
  }
  ASSERT_TRUE(Com.Open(Port));
  size_t MostWaiting = 0;
  Events.OnLine = [&](const std::string&) {
    MostWaiting = std::max(MostWaiting, Com.Received().size());
  };
  FarEndSends(Flood);
  ASSERT_TRUE(RunUntil([&] { return Events.Lines.size() == Sent.size(); }));
  EXPECT_EQ(Events.Lines, Sent);
  EXPECT_LE(MostWaiting, TCom::MaxBacklogBytes + 4096);
}

TEST_F(ComReceive, NewConnectionStartsWithNothingOfTheLast) {
  ASSERT_TRUE(Com.Open(Port));
  FarEndSends("half");
  ASSERT_TRUE(RunUntil([&] { return Com.Received() == "half"; }));
  Com.Close();
  EXPECT_EQ(Com.Received(), "half");  // Close keeps it; the next Open drops it
  ASSERT_TRUE(Com.Open(Port));
  EXPECT_EQ(Com.Received(), "");
  FarEndSends("new\r\n");
  ASSERT_TRUE(RunUntil([&] { return Events.Lines.size() == 1; }));
  EXPECT_EQ(Events.Lines, TLines{"new"});
}

TEST_F(ComReceive, DeviceGoingAwayClosesThePortAndIsToldOnce) {
  ASSERT_TRUE(Com.Open(Port));
  FarEndSends("A\r\nB\r\n");
  ASSERT_TRUE(RunUntil([&] { return Events.Lines.size() == 2; }));
  Pty.CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return !Events.Lost.empty(); }));
  EXPECT_EQ(Events.Lost, TLines{"the device was disconnected"});
  EXPECT_EQ(Events.Lines, (TLines{"A", "B"}));
  EXPECT_FALSE(Com.IsOpen());
  Com.Send("x");
  Com.Close();

  // The device was released: the same object works on another line, and the
  // loss is not told again.
  TPseudoTerminal Other;
  Mapping.Add(9, Other.SlavePath());
  ASSERT_TRUE(Com.Open(9));
  PtyLoopTest::FarEndSends(Other.Master(), "C\r\n");
  ASSERT_TRUE(RunUntil([&] { return Events.Lines.size() == 3; }));
  EXPECT_EQ(Events.Lines, (TLines{"A", "B", "C"}));
  EXPECT_EQ(Events.Lost.size(), 1u);
}

}  // namespace
