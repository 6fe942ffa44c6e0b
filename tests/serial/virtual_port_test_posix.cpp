// The virtual port: a pseudo-terminal made by the program, whose device side
// the test opens and closes as a device under test that restarts would.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/com.h"
#include "serial/virtual_port.h"
#include "wait_for.h"

namespace {

// The device side, held open by the test while it lives.
class TDeviceSide {
 public:
  explicit TDeviceSide(const std::string& Path)
      : FFd(open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~TDeviceSide() { Close(); }
  TDeviceSide(const TDeviceSide&) = delete;
  TDeviceSide& operator=(const TDeviceSide&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  void Send(const std::string& Bytes) {
    ASSERT_EQ(write(FFd, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  }
  // What the port wrote, until Count bytes are in or the deadline passes;
  // the window thread goes on handling its events meanwhile.
  std::string Receive(size_t Count) {
    std::string Bytes;
    WaitFor([&] {
      char Chunk[512];
      const ssize_t Got = read(FFd, Chunk, std::min(sizeof Chunk, Count - Bytes.size()));
      if (Got > 0) Bytes.append(Chunk, static_cast<size_t>(Got));
      return Bytes.size() >= Count;
    });
    return Bytes;
  }
  int Waiting() const {
    int Count = 0;
    ioctl(FFd, FIONREAD, &Count);
    return Count;
  }

 private:
  int FFd;
};

// Which writes went to nobody.
class TDropWatch final : public TComObserver {
 public:
  void Written(const std::string& Text, uint32_t, bool Dropped) override {
    (Dropped ? DroppedTexts : SentTexts).push_back(Text);
  }
  std::vector<std::string> SentTexts;
  std::vector<std::string> DroppedTexts;
};

class VirtualPort : public testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    std::unique_ptr<TSerialDevice> Device = CreateVirtualSerialDevice(DevicePath, Error);
    ASSERT_TRUE(Device) << Error;
    ASSERT_TRUE(Com.UseDevice(std::move(Device)));
    Com.FOnLine = [this](std::string Line) { Lines.push_back(std::move(Line)); };
    Com.FOnLost = [this](const std::string& Reason) { LostReasons.push_back(Reason); };
    Com.AddObserver(&Drops);
    ASSERT_TRUE(Com.OpenPath(DevicePath)) << Com.LastErrorText();
  }
  void TearDown() override { Com.RemoveObserver(&Drops); }

  std::string DevicePath;
  TCom Com;
  TDropWatch Drops;
  std::vector<std::string> Lines;
  std::vector<std::string> LostReasons;
};

TEST_F(VirtualPort, WritesWhileNobodyHoldsTheDeviceSideAreDroppedAndNeverReachALaterOpener) {
  Com.Send("first\r\n");
  {
    TDeviceSide Reader(DevicePath);
    ASSERT_TRUE(Reader.IsOpen());
    Com.Send("second\r\n");
    // Left unread: the reader goes away with the bytes waiting for it.
    ASSERT_TRUE(WaitFor([&] { return Reader.Waiting() == 8; }));
  }
  Com.Send("third\r\n");
  TDeviceSide Opener(DevicePath);
  ASSERT_TRUE(Opener.IsOpen());
  Com.Send("fourth\r\n");
  EXPECT_EQ(Opener.Receive(8), "fourth\r\n");
  EXPECT_EQ(Opener.Waiting(), 0);
  EXPECT_EQ(Drops.DroppedTexts, (std::vector<std::string>{"first\r\n", "third\r\n"}));
  EXPECT_EQ(Drops.SentTexts, (std::vector<std::string>{"second\r\n", "fourth\r\n"}));
  EXPECT_TRUE(LostReasons.empty());
}

TEST_F(VirtualPort, ServesADeviceSideThatIsOpenedAndClosedManyTimes) {
  constexpr int Visits = 20;
  std::vector<std::string> Expected;
  for (int Visit = 0; Visit < Visits; ++Visit) {
    TDeviceSide Device(DevicePath);
    ASSERT_TRUE(Device.IsOpen());
    const std::string Query = "query " + std::to_string(Visit);
    Device.Send(Query + "\r\n");
    Expected.push_back(Query);
    ASSERT_TRUE(WaitFor([&] { return Lines.size() == Expected.size(); })) << Visit;
    const std::string Reply = "reply " + std::to_string(Visit) + "\r\n";
    Com.Send(Reply);
    EXPECT_EQ(Device.Receive(Reply.size()), Reply);
    // The last words of a device that leaves at once still arrive.
    Device.Send("bye " + std::to_string(Visit) + "\r\n");
    Expected.push_back("bye " + std::to_string(Visit));
  }
  ASSERT_TRUE(WaitFor([&] { return Lines.size() == Expected.size(); }));
  EXPECT_EQ(Lines, Expected);
  EXPECT_TRUE(Drops.DroppedTexts.empty());
  EXPECT_TRUE(LostReasons.empty());
  EXPECT_TRUE(Com.IsOpen());
}

// What lets the poll timer doze on the virtual port as on a real one: the
// device tells when the pending read ends, also across the time that nobody
// holds the device side.
TEST(VirtualPortDevice, TellsWhenAReadEndsThatWaitedForAnOpener) {
  std::string Path;
  std::string Error;
  std::unique_ptr<TSerialDevice> Device = CreateVirtualSerialDevice(Path, Error);
  ASSERT_TRUE(Device) << Error;
  ASSERT_TRUE(Device->OpenPath(Path));
  TCommTimeouts Timeouts;
  Timeouts.ReadIntervalTimeout = 5;
  ASSERT_TRUE(Device->SetTimeouts(Timeouts));
  uint8_t Buffer[255];
  uint32_t Got = 0;
  ASSERT_EQ(Device->Read(Buffer, sizeof Buffer, Got), TIoStatus::Pending);
  std::atomic<bool> Ended = false;
  ASSERT_TRUE(Device->NotifyWhenReadEnds([&] { Ended = true; }));

  TDeviceSide(Path).IsOpen();  // one that comes and goes without a word
  TDeviceSide Sender(Path);
  Sender.Send("$PTNLQBA*00\r\n");
  const auto Deadline = std::chrono::steady_clock::now() + WaitDeadline;
  while (!Ended && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Ended);
  ASSERT_EQ(Device->ReadResult(Got), TIoStatus::Completed);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer), Got), "$PTNLQBA*00\r\n");
  Device->Close();
}

}  // namespace
