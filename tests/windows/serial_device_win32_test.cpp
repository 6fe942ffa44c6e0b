// The Windows serial device on the event loop, run under Wine on COM ports
// whose far end the test script plays on pseudo-terminals. Every wait is the
// loop running until a condition holds, with a generous deadline.
//
// What Wine cannot show: exclusive opening (Wine lets a second handle open a
// port that is held), the pace of 19200 baud (a pseudo-terminal moves bytes at
// once), the modem lines, and a device pulled out (only a far end that hangs
// up).
// The loop's Asio first: its Windows Sockets header must come before windows.h.
#include "asio_loop_test.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include "emulation/fix_samples.h"
#include "every_byte.h"
#include "far_end_client.h"
#include "loop/loop_timer.h"
#include "serial/serial_device.h"
#include "serial/serial_device_win32.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Port = 12;
constexpr int MissingPort = 13;
constexpr int OtherPort = 14;

// Reads as the port object does: one read at a time, each started as the last
// one ends, until one fails.
class TReader {
 public:
  explicit TReader(TSerialDevice& Device, bool Continuous = true)
      : FDevice(Device), FContinuous(Continuous) {}
  void Start() {
    FDevice.AsyncRead(FBuffer.data(), FBuffer.size(), [this](const std::error_code& E, size_t N) {
      ++Reads;
      if (E) {
        Error = E;
        return;
      }
      Received.append(reinterpret_cast<const char*>(FBuffer.data()), N);
      if (FContinuous) Start();
    });
  }

  std::string Received;
  std::error_code Error;
  int Reads = 0;

 private:
  TSerialDevice& FDevice;
  const bool FContinuous;
  std::array<uint8_t, 255> FBuffer{};
};

// Writes Data whole, starting a write of the rest each time one ends short.
class TWriter {
 public:
  TWriter(TSerialDevice& Device, std::string Bytes) : Data(std::move(Bytes)), FDevice(Device) {}
  void Start() {
    FDevice.AsyncWrite(reinterpret_cast<const uint8_t*>(Data.data()) + Taken, Data.size() - Taken,
                       [this](const std::error_code& E, size_t N) {
                         ++Writes;
                         if (E) {
                           Error = E;
                           return;
                         }
                         Taken += N;
                         if (Taken < Data.size()) Start();
                       });
  }
  bool Done() const { return Taken == Data.size(); }

  const std::string Data;
  size_t Taken = 0;
  int Writes = 0;
  std::error_code Error;

 private:
  TSerialDevice& FDevice;
};

class SerialDeviceTest : public AsioLoopTest {
 protected:
  void SetUp() override { Far.OpenLine(Port); }
  void TearDown() override {
    Device.reset();
    if (FarLineOpen) Far.HangUp(Port);
  }

  // Runs the loop for at least Span, for checking that something does not
  // happen: a lower bound, never a wait for a result.
  void RunFor(std::chrono::milliseconds Span) {
    TLoopTimer Timer(Loop);
    bool Passed = false;
    Timer.StartAfter(Span, [&] { Passed = true; });
    ASSERT_TRUE(RunUntil([&] { return Passed; }));
  }

  TFarEnd Far;
  bool FarLineOpen = true;
  std::unique_ptr<TSerialDevice> Device = CreateSerialDevice(Loop);
};

TEST_F(SerialDeviceTest, OpensAt19200_8N1AndLeavesHardwareFlowControlAsFound) {
  Far.HangUp(Port);
  Far.OpenLine(Port, /*HardwareFlowControl=*/true, /*SoftwareFlowControl=*/true);
  ASSERT_TRUE(Far.LineSettings(Port).ends_with(" 1 1"));  // both, as the far end made it
  ASSERT_TRUE(Device->Open(Port)) << Device->LastErrorText();
  EXPECT_TRUE(Device->IsOpen());
  // baud, data bits, parity, stop bits, hardware flow control as found, and
  // no XON/XOFF, which would take bytes out of the data.
  EXPECT_EQ(Far.LineSettings(Port), "19200 8 0 1 1 0");
  EXPECT_EQ(Device->BaudRate(), 19200u);

  ASSERT_TRUE(Device->SetBaudRate(9600)) << Device->LastErrorText();
  EXPECT_EQ(Far.LineSettings(Port), "9600 8 0 1 1 0");
  EXPECT_EQ(Device->BaudRate(), 9600u);

  Device->Close();
  EXPECT_FALSE(Device->IsOpen());
  ASSERT_TRUE(Device->Open(Port)) << Device->LastErrorText();
  EXPECT_EQ(Far.LineSettings(Port), "19200 8 0 1 1 0");
}

TEST_F(SerialDeviceTest, RefusalsSayWhy) {
  ASSERT_TRUE(Device->Open(Port));
  EXPECT_FALSE(Device->Open(Port));
  EXPECT_EQ(Device->LastErrorText(), "the port is already open");
  EXPECT_TRUE(Device->IsOpen());  // still open on its first handle

  const std::unique_ptr<TSerialDevice> Other = CreateSerialDevice(Loop);
  EXPECT_FALSE(Other->Open(MissingPort));
  EXPECT_FALSE(Other->LastErrorText().empty());
  EXPECT_FALSE(Other->OpenPath("/dev/ttyS0"));
  EXPECT_NE(Other->LastErrorText().find("COM number"), std::string::npos);
  EXPECT_FALSE(Other->IsOpen());
  EXPECT_FALSE(Other->SetBaudRate(9600));

  // On a closed device an operation fails through the loop, never inside
  // the call.
  std::error_code ReadError, WriteError;
  uint8_t Byte = 0;
  Other->AsyncRead(&Byte, 1, [&](const std::error_code& E, size_t) { ReadError = E; });
  Other->AsyncWrite(&Byte, 1, [&](const std::error_code& E, size_t) { WriteError = E; });
  EXPECT_FALSE(ReadError || WriteError);
  ASSERT_TRUE(RunUntil([&] { return ReadError && WriteError; }));
}

// A read ends as soon as bytes are in, without waiting for a quiet gap or the
// read time-out (a minute): the line is one read, at once.
TEST_F(SerialDeviceTest, LineArrivesInOneReadAtOnce) {
  ASSERT_TRUE(Device->Open(Port));
  TReader Reader(*Device, /*Continuous=*/false);
  Reader.Start();
  const std::string Line = "$PTNLQBA*54\r\n";
  Far.Send(Port, Line);
  const auto Sent = Clock::now();
  ASSERT_TRUE(RunUntil([&] { return Reader.Reads > 0; }));
  EXPECT_LT(Clock::now() - Sent, 2s);
  EXPECT_FALSE(Reader.Error) << Reader.Error.message();
  EXPECT_EQ(Reader.Reads, 1);
  EXPECT_EQ(Reader.Received, Line);
}

TEST_F(SerialDeviceTest, EveryByteGoesThroughUnchangedBothWays) {
  ASSERT_TRUE(Device->Open(Port));
  TReader Reader(*Device);
  Reader.Start();
  Far.Send(Port, EveryByte());
  ASSERT_TRUE(RunUntil([&] { return Reader.Received.size() >= 256 || Reader.Error; }));
  EXPECT_EQ(Reader.Received, EveryByte());

  TWriter Writer(*Device, EveryByte());
  Writer.Start();
  ASSERT_TRUE(RunUntil([&] { return Writer.Done() || Writer.Error; }));
  EXPECT_EQ(Far.Receive(Port, 257, 1000), EveryByte());
}

TEST_F(SerialDeviceTest, PairGoesOutInOneWriteWhole) {
  ASSERT_TRUE(Device->Open(Port));
  const std::string& Pair = FixSamples[0];
  TWriter Writer(*Device, Pair);
  Writer.Start();
  ASSERT_TRUE(RunUntil([&] { return Writer.Writes > 0; }));
  EXPECT_FALSE(Writer.Error) << Writer.Error.message();
  EXPECT_EQ(Writer.Writes, 1);
  EXPECT_TRUE(Writer.Done());
  EXPECT_EQ(Far.Receive(Port, Pair.size() + 1, 1000), Pair);
}

// A read that its time-out ends with nothing is started again inside the
// device: the caller sees one read, which ends with the bytes. Wine never
// ends such a read (it counts MAXDWORD ms a byte on top of the constant), so
// there the test has nothing to show.
TEST_F(SerialDeviceTest, ReadTimeOutWithNothingInIsInvisible) {
  constexpr auto ReadTimeout = 50ms;
  {
    const std::string Path = "\\\\.\\COM" + std::to_string(Port);
    const HANDLE Raw = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(Raw, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS Timeouts{MAXDWORD, MAXDWORD, static_cast<DWORD>(ReadTimeout.count()), 0, 0};
    ASSERT_TRUE(SetCommTimeouts(Raw, &Timeouts));
    OVERLAPPED Overlapped{};
    Overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(Overlapped.hEvent, nullptr);
    uint8_t Byte = 0;
    const bool Pending = !ReadFile(Raw, &Byte, 1, nullptr, &Overlapped);
    if (Pending) {
      ASSERT_EQ(GetLastError(), DWORD{ERROR_IO_PENDING});
    }
    // Forty times the time-out: a system that honours it has long ended it.
    const bool TimedOut = !Pending || WaitForSingleObject(Overlapped.hEvent, 2000) == WAIT_OBJECT_0;
    if (!TimedOut) CancelIoEx(Raw, &Overlapped);
    DWORD Count = 0;
    GetOverlappedResult(Raw, &Overlapped, &Count, TRUE);
    CloseHandle(Overlapped.hEvent);
    CloseHandle(Raw);
    if (!TimedOut) GTEST_SKIP() << "this system does not end an empty read at its time-out";
    ASSERT_EQ(Count, 0u);
  }

  Device = CreateWin32SerialDevice(Loop, ReadTimeout);
  ASSERT_TRUE(Device->Open(Port));
  TReader Reader(*Device, /*Continuous=*/false);
  Reader.Start();
  RunFor(20 * ReadTimeout);
  EXPECT_EQ(Reader.Reads, 0);
  Far.Send(Port, "late\r\n");
  ASSERT_TRUE(RunUntil([&] { return Reader.Reads > 0; }));
  EXPECT_FALSE(Reader.Error) << Reader.Error.message();
  EXPECT_EQ(Reader.Reads, 1);
  EXPECT_EQ(Reader.Received, "late\r\n");
}

// However the device ends with a read and a write under way, and even with
// bytes for the read on the way, their handlers are never called, not even
// once a device is open on the port again with operations of its own, before
// the old ones' ends have come through the loop.
TEST_F(SerialDeviceTest, EndingWithOperationsUnderWayNeverCallsTheirHandlers) {
  enum class TEnding { Close, Destroy };
  for (const TEnding Ending : {TEnding::Close, TEnding::Destroy}) {
    SCOPED_TRACE(Ending == TEnding::Close ? "Close" : "Destroy");
    Device = CreateSerialDevice(Loop);
    ASSERT_TRUE(Device->Open(Port));
    TReader Stale(*Device);
    Stale.Start();
    TWriter Unfinished(*Device, std::string(64 * 1024, 'w'));
    Unfinished.Start();
    Far.Send(Port, "in flight\r\n");
    if (Ending == TEnding::Close) {
      Device->Close();
    } else {
      Device = CreateSerialDevice(Loop);
    }
    ASSERT_TRUE(Device->Open(Port));
    TReader Fresh(*Device);
    Fresh.Start();
    TWriter After(*Device, "after\r\n");
    After.Start();
    Far.Send(Port, "next\r\n");
    ASSERT_TRUE(RunUntil([&] {
      return (Fresh.Received.find("next\r\n") != std::string::npos && After.Done()) ||
             Fresh.Error || After.Error;
    }));
    EXPECT_FALSE(Fresh.Error) << Fresh.Error.message();
    EXPECT_FALSE(After.Error) << After.Error.message();
    EXPECT_EQ(Stale.Reads, 0);
    EXPECT_EQ(Unfinished.Writes, 0);
    Device->Close();
    Far.Receive(Port, Unfinished.Data.size() + After.Data.size(), 1000);  // not to hold the next
  }
}

TEST_F(SerialDeviceTest, FarEndHangingUpEndsTheReadAsADisconnection) {
  ASSERT_TRUE(Device->Open(Port));
  TReader Reader(*Device);
  Reader.Start();
  Far.HangUp(Port);
  FarLineOpen = false;
  ASSERT_TRUE(RunUntil([&] { return bool(Reader.Error); }));
  EXPECT_EQ(Device->FailureText(Reader.Error), "the device was disconnected")
      << Reader.Error.message();
  EXPECT_EQ(Reader.Reads, 1);
}

// The codes by which drivers end operations once their device has gone read
// as that to the operator; anything else in the system's words.
TEST_F(SerialDeviceTest, FailureTextTellsADisconnectionFromOtherFailures) {
  for (const DWORD Code : {ERROR_OPERATION_ABORTED, ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND,
                           ERROR_GEN_FAILURE, ERROR_DEVICE_REMOVED, ERROR_BROKEN_PIPE}) {
    EXPECT_EQ(Device->FailureText(std::error_code(static_cast<int>(Code), std::system_category())),
              "the device was disconnected")
        << Code;
  }
  const std::string Other =
      Device->FailureText(std::error_code(ERROR_INVALID_PARAMETER, std::system_category()));
  EXPECT_NE(Other, "the device was disconnected");
  EXPECT_FALSE(Other.empty());
}

// One port whose far end stops taking bytes holds up nothing else on the
// loop: the other port reads and writes meanwhile, and the held write goes on
// once the far end reads again.
TEST_F(SerialDeviceTest, PortWhoseFarEndStopsReadingHoldsUpNoOther) {
  Far.OpenLine(OtherPort);
  const std::unique_ptr<TSerialDevice> Other = CreateSerialDevice(Loop);
  ASSERT_TRUE(Device->Open(Port));
  ASSERT_TRUE(Other->Open(OtherPort));
  Far.Pause(Port);
  TWriter Held(*Device, std::string(256 * 1024, 'h'));  // more than the line holds
  Held.Start();
  RunFor(500ms);
  ASSERT_FALSE(Held.Done());
  EXPECT_FALSE(Held.Error) << Held.Error.message();

  TReader Reader(*Other);
  Reader.Start();
  Far.Send(OtherPort, "query\r\n");
  ASSERT_TRUE(RunUntil([&] { return Reader.Received == "query\r\n"; }));
  TWriter Reply(*Other, FixSamples[1]);
  Reply.Start();
  ASSERT_TRUE(RunUntil([&] { return Reply.Done(); }));
  EXPECT_EQ(Far.Receive(OtherPort, FixSamples[1].size(), 5000), FixSamples[1]);
  EXPECT_FALSE(Held.Done());

  Far.Resume(Port);
  EXPECT_TRUE(Far.Receive(Port, Held.Data.size(), 20000) == Held.Data);
  ASSERT_TRUE(RunUntil([&] { return Held.Done() || Held.Error; }));
  EXPECT_TRUE(Held.Done()) << Held.Error.message();
  Other->Close();
  Far.HangUp(OtherPort);
}

}  // namespace
