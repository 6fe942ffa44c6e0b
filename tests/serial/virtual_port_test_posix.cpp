// The virtual port: a pseudo-terminal made by the program, whose device side
// the test opens and closes as a device under test that restarts would.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "com_pty_fixture_posix.h"
#include "serial/virtual_port.h"

namespace {

// The device side, held open by the test while it lives.
class TDeviceSide {
 public:
  explicit TDeviceSide(const std::string& Path)
      : FFd(open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~TDeviceSide() { Close(); }
  TDeviceSide(const TDeviceSide&) = delete;
  TDeviceSide& operator=(const TDeviceSide&) = delete;

  int Fd() const { return FFd; }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  int Waiting() const {
    int Count = 0;
    return ioctl(FFd, FIONREAD, &Count) == 0 ? Count : -1;
  }

 private:
  int FFd;
};

// Which messages went out and which went to nobody.
class TDropWatch final : public TComObserver {
 public:
  void Written(const std::string& Text, uint32_t, bool Dropped) override {
    (Dropped ? DroppedTexts : SentTexts).push_back(Text);
  }
  TLines SentTexts;
  TLines DroppedTexts;
};

class VirtualPort : public PtyLoopTest {
 protected:
  void SetUp() override {
    std::string Error;
    std::unique_ptr<TSerialDevice> Device = CreateVirtualSerialDevice(Loop, DevicePath, Error);
    ASSERT_TRUE(Device) << Error;
    Com = std::make_unique<TCom>(Loop, std::move(Device));
    Com->SetEvents(&Events);
    Com->AddObserver(&Drops);
    ASSERT_TRUE(Com->OpenPath(DevicePath)) << Com->LastErrorText();
  }

  std::string DevicePath;
  TPortEvents Events;
  TDropWatch Drops;
  std::unique_ptr<TCom> Com;
};

// Like a line with nothing attached: what is written while nobody holds the
// device side goes nowhere, and the next opener reads whole writes from its
// first one on, never the rest of what was meant for the last one.
TEST_F(VirtualPort, WritesWhileNobodyHoldsTheDeviceSideAreDroppedWholeAndNeverReachALaterOpener) {
  Com->Send("first\r\n");
  {
    TDeviceSide Reader(DevicePath);
    ASSERT_GE(Reader.Fd(), 0);
    Com->Send("second\r\n");
    // Left unread: the reader goes away with the bytes waiting for it.
    ASSERT_TRUE(RunUntil([&] { return Reader.Waiting() == 8 && Com->OutputIdle(); }));
  }
  Com->Send("third\r\n");
  TDeviceSide Opener(DevicePath);
  ASSERT_GE(Opener.Fd(), 0);
  Com->Send("fourth\r\n");
  EXPECT_EQ(FarEndReceives(Opener.Fd(), 8), "fourth\r\n");
  EXPECT_EQ(Opener.Waiting(), 0);
  // Dropped or not, the messages leave the line idle again: told once for
  // "first" and "second", which the loop did not come between, and once for
  // "third" and "fourth".
  ASSERT_TRUE(RunUntil([&] { return Com->OutputIdle(); }));
  EXPECT_EQ(Events.Idles, 2);
  EXPECT_EQ(Drops.DroppedTexts, (TLines{"first\r\n", "third\r\n"}));
  EXPECT_EQ(Drops.SentTexts, (TLines{"second\r\n", "fourth\r\n"}));
  EXPECT_TRUE(Events.Lost.empty());
  EXPECT_EQ(Events.Stalls, 0);
}

// Opening and closing the device side is never a loss; the read waits for the
// next opener, and the last words of one that leaves at once still arrive.
TEST_F(VirtualPort, ServesADeviceSideThatIsOpenedAndClosedManyTimes) {
  constexpr int Visits = 20;
  TLines Expected;
  for (int Visit = 0; Visit < Visits; ++Visit) {
    TDeviceSide Device(DevicePath);
    ASSERT_GE(Device.Fd(), 0);
    const std::string Query = "query " + std::to_string(Visit);
    ASSERT_TRUE(FarEndSends(Device.Fd(), Query + "\r\n"));
    Expected.push_back(Query);
    ASSERT_TRUE(RunUntil([&] { return Events.Lines.size() == Expected.size(); })) << Visit;
    const std::string Reply = "reply " + std::to_string(Visit) + "\r\n";
    Com->Send(Reply);
    EXPECT_EQ(FarEndReceives(Device.Fd(), Reply.size()), Reply);
    const std::string Bye = "bye " + std::to_string(Visit);
    ASSERT_TRUE(FarEndSends(Device.Fd(), Bye + "\r\n"));
    Expected.push_back(Bye);
  }
  ASSERT_TRUE(RunUntil([&] { return Events.Lines.size() == Expected.size(); }));
  EXPECT_EQ(Events.Lines, Expected);
  EXPECT_TRUE(Drops.DroppedTexts.empty());
  EXPECT_TRUE(Events.Lost.empty());
  EXPECT_TRUE(Com->IsOpen());
}

// The device on its own: a read issued while nobody holds the device side
// neither fails nor ends until someone opens it and writes; the port's own
// close ends it without a word, and the device can be opened again.
TEST_F(VirtualPort, DeviceReadWaitsForAnOpenerAndEndsSilentlyWithTheClose) {
  std::string Path;
  std::string Error;
  std::unique_ptr<TSerialDevice> Device = CreateVirtualSerialDevice(Loop, Path, Error);
  ASSERT_TRUE(Device) << Error;
  EXPECT_FALSE(Device->Open(1));
  EXPECT_FALSE(Device->OpenPath(DevicePath));
  ASSERT_TRUE(Device->OpenPath(Path));
  EXPECT_FALSE(Device->FarEndPresent());
  EXPECT_EQ(Device->OutputQueued(), 0u);

  uint8_t Buffer[64];
  int Calls = 0;
  std::string Got;
  Device->AsyncRead(Buffer, sizeof Buffer, [&](const std::error_code& Failure, size_t Count) {
    ++Calls;
    EXPECT_FALSE(Failure) << Failure.message();
    Got.assign(reinterpret_cast<char*>(Buffer), Count);
  });
  TDeviceSide(Path).Fd();  // one that comes and goes without a word
  {
    TDeviceSide Sender(Path);
    EXPECT_TRUE(Device->FarEndPresent());
    ASSERT_TRUE(FarEndSends(Sender.Fd(), "$PTNLQBA*00\r\n"));
    ASSERT_TRUE(RunUntil([&] { return Calls == 1; }));
  }
  EXPECT_EQ(Got, "$PTNLQBA*00\r\n");

  // A read under way when the port closes never ends; the bytes it would
  // have had go to the read of the next opening.
  int Stale = 0;
  Device->AsyncRead(Buffer, sizeof Buffer, [&](const std::error_code&, size_t) { ++Stale; });
  Device->Close();
  EXPECT_FALSE(Device->IsOpen());
  TDeviceSide Late(Path);
  ASSERT_TRUE(FarEndSends(Late.Fd(), "late\r\n"));
  ASSERT_TRUE(Device->OpenPath(Path));
  Device->AsyncRead(Buffer, sizeof Buffer, [&](const std::error_code& Failure, size_t Count) {
    ++Calls;
    EXPECT_FALSE(Failure) << Failure.message();
    Got.assign(reinterpret_cast<char*>(Buffer), Count);
  });
  ASSERT_TRUE(RunUntil([&] { return Calls == 2; }));
  EXPECT_EQ(Got, "late\r\n");
  EXPECT_EQ(Stale, 0);
  Device->Close();
}

}  // namespace
