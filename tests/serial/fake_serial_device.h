// A serial device that the test drives by hand on the loop: bytes arrive,
// the line takes what the test lets it take, reads and writes fail, all at
// the moment the test says. Completions come through the loop, as a real
// device's do, and never once the device has closed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "loop/event_loop.h"
#include "serial/serial_device.h"

// The line: shared by the test and the device, which belongs to the port
// object.
class TFakeLine : public std::enable_shared_from_this<TFakeLine> {
 public:
  explicit TFakeLine(TEventLoop& Loop) : FLoop(Loop) {}

  // What the device does.
  bool OpenSucceeds = true;
  std::string OpenError = "refused by the driver";
  bool FarEndPresent = true;
  size_t OutputQueued = 0;       // what the driver is said to hold after each write
  size_t WriteRoom = SIZE_MAX;   // bytes the line takes from now on before it holds
  size_t WriteChunk = SIZE_MAX;  // most bytes one write takes
  uint32_t BaudRate = 19200;

  // What it saw.
  bool IsOpen = false;
  int Closes = 0;
  int Reads = 0;
  int OverlappingOperations = 0;  // a second read or write while one was under way
  std::string Written;            // every byte the line took

  bool ReadPending() const { return static_cast<bool>(FReadDone); }
  bool WritePending() const { return static_cast<bool>(FWriteDone); }

  // Bytes from the far end: the read under way takes them, or the next one.
  void Arrive(std::string_view Bytes) {
    FWaiting.append(Bytes);
    CompleteRead();
  }
  // The line takes Bytes more (SIZE_MAX: everything from now on).
  void Room(size_t Bytes) {
    WriteRoom = Bytes;
    CompleteWrite();
  }
  // The device goes away under the read or the write under way.
  void FailRead() { Finish(FReadDone, std::make_error_code(std::errc::io_error), 0); }
  void FailWrite() { Finish(FWriteDone, std::make_error_code(std::errc::io_error), 0); }

  // For the device.
  bool Open() {
    IsOpen = OpenSucceeds;
    return IsOpen;
  }
  void Close() {
    if (!IsOpen) return;
    IsOpen = false;
    ++Closes;
    ++FOpening;
    FReadDone = nullptr;
    FWriteDone = nullptr;
  }
  void Read(uint8_t* Buffer, size_t Size, TIoDone Done) {
    ++Reads;
    if (FReadDone) ++OverlappingOperations;
    FReadBuffer = Buffer;
    FReadSize = Size;
    FReadDone = std::move(Done);
    CompleteRead();
  }
  void Write(const uint8_t* Data, size_t Size, TIoDone Done) {
    if (FWriteDone) ++OverlappingOperations;
    FWriteData = Data;
    FWriteSize = Size;
    FWriteDone = std::move(Done);
    CompleteWrite();
  }

 private:
  void CompleteRead() {
    if (!FReadDone || FWaiting.empty()) return;
    const size_t Count = std::min(FWaiting.size(), FReadSize);
    std::memcpy(FReadBuffer, FWaiting.data(), Count);
    FWaiting.erase(0, Count);
    Finish(FReadDone, {}, Count);
  }
  void CompleteWrite() {
    if (!FWriteDone || WriteRoom == 0) return;
    const size_t Count = std::min({FWriteSize, WriteRoom, WriteChunk});
    if (WriteRoom != SIZE_MAX) WriteRoom -= Count;
    Written.append(reinterpret_cast<const char*>(FWriteData), Count);
    Finish(FWriteDone, {}, Count);
  }
  // Done runs through the loop, and only if the device is still open then.
  void Finish(TIoDone& Pending, std::error_code Error, size_t Count) {
    if (!Pending) return;
    FLoop.Post(
        [Line = shared_from_this(), Opening = FOpening, Done = std::move(Pending), Error, Count] {
          if (Line->FOpening == Opening && Line->IsOpen) Done(Error, Count);
        });
    Pending = nullptr;
  }

  TEventLoop& FLoop;
  uint64_t FOpening = 0;
  std::string FWaiting;
  uint8_t* FReadBuffer = nullptr;
  size_t FReadSize = 0;
  TIoDone FReadDone;
  const uint8_t* FWriteData = nullptr;
  size_t FWriteSize = 0;
  TIoDone FWriteDone;
};

class TFakeSerialDevice final : public TSerialDevice {
 public:
  explicit TFakeSerialDevice(std::shared_ptr<TFakeLine> Line) : FLine(std::move(Line)) {}
  ~TFakeSerialDevice() override { FLine->Close(); }

  bool Open(int32_t) override { return FLine->Open(); }
  bool OpenPath(const std::string&) override { return FLine->Open(); }
  bool IsOpen() const override { return FLine->IsOpen; }
  void Close() override { FLine->Close(); }
  uint32_t BaudRate() const override { return FLine->BaudRate; }
  bool SetBaudRate(uint32_t BaudRate) override {
    FLine->BaudRate = BaudRate;
    return true;
  }
  void AsyncRead(uint8_t* Buffer, size_t Size, TIoDone Done) override {
    FLine->Read(Buffer, Size, std::move(Done));
  }
  void AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) override {
    FLine->Write(Data, Size, std::move(Done));
  }
  size_t OutputQueued() const override { return FLine->OutputQueued; }
  bool FarEndPresent() override { return FLine->FarEndPresent; }
  std::string LastErrorText() const override { return FLine->OpenError; }
  std::string FailureText(const std::error_code&) const override {
    return "the device was disconnected";
  }

 private:
  std::shared_ptr<TFakeLine> FLine;
};
