// TPacedDevice over a device driven by hand, on a clock the test moves: the
// bytes leave at the line's rate, and a write made as the last one's news
// arrives goes on with the burst however late the loop brought that news.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "asio_loop_test.h"
#include "fake_serial_device.h"
#include "serial/paced_device.h"

namespace {

using namespace std::chrono_literals;

class PacedDevice : public ManualClockTest {
 protected:
  PacedDevice() { Device.Open(1); }

  // Writes Text whole, the rest as soon as each write ends, as a port
  // object does.
  void Write(const std::string& Text) {
    Message = Text;
    Sent = 0;
    WriteRest();
  }
  void WriteRest() {
    Device.AsyncWrite(reinterpret_cast<const uint8_t*>(Message.data()) + Sent,
                      Message.size() - Sent, [this](const std::error_code& Error, size_t Count) {
                        ASSERT_FALSE(Error);
                        Sent += Count;
                        if (HoldEachWrite) Line->WriteRoom = 0;
                        if (Sent < Message.size()) WriteRest();
                      });
  }
  // Runs the clock until the line has been handed every byte of the
  // message; each write's news comes Late after the line took it. Returns
  // when each byte was handed on.
  std::vector<TLoopTime> Deliver(std::chrono::nanoseconds Late) {
    std::vector<TLoopTime> HandedOn;
    HoldEachWrite = Late > 0ns;
    if (HoldEachWrite) Line->WriteRoom = 0;
    while (Sent < Message.size()) {
      if (Line->WritePending()) {  // handed on now; the news comes Late
        const TLoopTime Now = Clock.Now();
        const size_t Before = Line->Written.size();
        Clock.Jump(Late);
        Line->Room(SIZE_MAX);
        HandedOn.insert(HandedOn.end(), Line->Written.size() - Before, Now);
        Settle();
        continue;
      }
      TLoopTime Due;
      if (!Clock.NextDue(Due)) {
        ADD_FAILURE() << "nothing due with " << Message.size() - Sent << " bytes to go";
        break;
      }
      Advance(Due - Clock.Now());
      HandedOn.resize(Line->Written.size(), Clock.Now());
    }
    return HandedOn;
  }

  std::shared_ptr<TFakeLine> Line = std::make_shared<TFakeLine>(Loop);
  TPacedDevice Device{Loop, std::make_unique<TFakeSerialDevice>(Line)};
  std::string Message;
  size_t Sent = 0;
  bool HoldEachWrite = false;
};

// 96 bytes: 50 ms on the wire at 19200 baud.
const std::string Pair(96, 'p');
constexpr auto Byte = 520834ns;

TEST_F(PacedDevice, EachByteGoesOnceItsLastBitWouldHaveArrived) {
  for (const uint32_t Baud : {19200U, 115200U}) {
    SCOPED_TRACE(Baud);
    Line->BaudRate = Baud;
    Line->Written.clear();
    const auto ByteTime = std::chrono::nanoseconds((10ULL * 1'000'000'000 + Baud - 1) / Baud);
    Settle();
    Clock.Jump(1s);  // after a pause: a burst of its own
    const TLoopTime Start = Clock.Now();
    Write(Pair);
    const std::vector<TLoopTime> HandedOn = Deliver(0ns);
    ASSERT_EQ(Line->Written, Pair);
    for (size_t Index = 0; Index < HandedOn.size(); ++Index) {
      ASSERT_EQ(HandedOn[Index], Start + ByteTime * static_cast<int64_t>(Index + 1)) << Index;
    }
  }
}

TEST_F(PacedDevice, LateNewsOfEachWriteNeitherSlowsTheBurstNorSqueezesIt) {
  Write(Pair);
  const std::vector<TLoopTime> HandedOn = Deliver(800us);  // more than a byte's time
  ASSERT_EQ(Line->Written, Pair);
  ASSERT_EQ(HandedOn.size(), Pair.size());
  for (size_t Index = 0; Index < HandedOn.size(); ++Index) {
    ASSERT_GE(HandedOn[Index], HandedOn.front() + Byte * static_cast<int64_t>(Index)) << Index;
  }
  // The last byte within one late news of its time, not 96 of them late.
  EXPECT_LE(HandedOn.back(), HandedOn.front() + Byte * 95 + 800us);
}

}  // namespace
