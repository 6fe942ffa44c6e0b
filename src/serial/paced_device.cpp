#include "serial/paced_device.h"

#include <algorithm>

namespace {

constexpr uint32_t BitsPerByte = 10;  // start bit, 8 data bits, stop bit
constexpr uint32_t FallbackBaudRate = 19200;

}  // namespace

TPacedDevice::TPacedDevice(TEventLoop& Loop, std::unique_ptr<TSerialDevice> Inner)
    : FLoop(Loop), FInner(std::move(Inner)), FWait(Loop) {}

TPacedDevice::~TPacedDevice() = default;

void TPacedDevice::Close() {
  FWait.Stop();
  FInner->Close();
}

TLoopTime::duration TPacedDevice::ByteTime() const {
  const uint32_t Rate = FInner->BaudRate() != 0 ? FInner->BaudRate() : FallbackBaudRate;
  return std::chrono::duration_cast<TLoopTime::duration>(std::chrono::nanoseconds(
      (uint64_t{BitsPerByte} * 1'000'000'000 + Rate - 1) / Rate));
}

// A write that follows the last one within a byte's time continues its burst
// on the wire's own count, so that the small delays of the loop between
// writes do not add up over a message; after a pause the wire starts afresh.
void TPacedDevice::AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) {
  const TLoopTime Now = FLoop.Now();
  FStart = Now - FWireFreeAt < ByteTime() ? FWireFreeAt : Now;
  FWait.StartAt(FStart + ByteTime(), [this, Data, Size, Done = std::move(Done)]() mutable {
    WriteDue(Data, Size, std::move(Done));
  });
}

void TPacedDevice::WriteDue(const uint8_t* Data, size_t Size, TIoDone Done) {
  const auto Due = static_cast<size_t>((FLoop.Now() - FStart) / ByteTime());
  const size_t Count = std::clamp<size_t>(Due, 1, Size);
  Inner().AsyncWrite(Data, Count, [this, Done = std::move(Done)](const std::error_code& Error,
                                                                 size_t Written) {
    FWireFreeAt = FStart + ByteTime() * static_cast<int64_t>(Written);
    Done(Error, Written);
  });
}
