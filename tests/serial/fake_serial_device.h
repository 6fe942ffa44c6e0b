// A serial device that the test drives by hand, for cases a real line cannot
// show on demand: reads that complete at once, reads that fail, a read that
// completes exactly between two ticks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_device.h"

// What the device does next, and what it saw; shared with the test, since the
// device itself belongs to the port object.
struct TFakeLine {
  bool OpenSucceeds = true;
  bool ReadFails = false;        // Read reports Failed
  bool ReadResultFails = false;  // the pending read fails
  std::string Refuses;           // the set-up call that fails: "SetupQueues", "SetState" ...
  std::deque<std::string> ImmediateReads;  // reads that complete at once
  std::optional<std::string> Arrived;      // completes the pending read
  size_t WriteRoom = SIZE_MAX;             // bytes the line takes before it holds
  bool Drained = true;                     // what the device has taken has gone out
  bool CanNotify = false;                  // tells when the pending read ends
  std::function<void()> Notify;            // what to call then; the test calls it

  bool IsOpen = false;
  int Closes = 0;
  int SetStates = 0;
  int Reads = 0;
  int ResultQueries = 0;
  std::string Written;
  std::vector<std::chrono::milliseconds> WriteBounds;  // one for each Write
  std::string ErrorText = "the device was disconnected";
};

class TFakeSerialDevice : public TSerialDevice {
 public:
  explicit TFakeSerialDevice(std::shared_ptr<TFakeLine> Line) : FLine(std::move(Line)) {}

  bool Open(int32_t) override {
    FLine->IsOpen = FLine->OpenSucceeds;
    return FLine->IsOpen;
  }
  bool IsOpen() const override { return FLine->IsOpen; }
  void Close() override {
    if (!FLine->IsOpen) return;
    ++FLine->Closes;
    FLine->IsOpen = false;
    FPending = nullptr;
  }
  bool SetupQueues(uint32_t, uint32_t) override { return Takes("SetupQueues"); }
  bool SetTimeouts(const TCommTimeouts&) override { return Takes("SetTimeouts"); }
  bool GetState(TLineSettings&) override { return Takes("GetState"); }
  bool SetState(const TLineSettings&) override {
    ++FLine->SetStates;
    return Takes("SetState");
  }
  void PrepareReading() override {}

  TIoStatus Read(uint8_t* Buffer, uint32_t Size, uint32_t& BytesRead) override {
    ++FLine->Reads;
    if (!FLine->IsOpen || FLine->ReadFails) return TIoStatus::Failed;
    if (!FLine->ImmediateReads.empty()) {
      BytesRead = Take(FLine->ImmediateReads.front(), Buffer, Size);
      if (FLine->ImmediateReads.front().empty()) FLine->ImmediateReads.pop_front();
      return TIoStatus::Completed;
    }
    FPending = Buffer;
    FPendingSize = Size;
    return TIoStatus::Pending;
  }

  TIoStatus ReadResult(uint32_t& BytesRead) override {
    ++FLine->ResultQueries;
    if (!FLine->IsOpen || FPending == nullptr || FLine->ReadResultFails) return TIoStatus::Failed;
    if (!FLine->Arrived) return TIoStatus::Pending;
    BytesRead = Take(*FLine->Arrived, FPending, FPendingSize);
    if (FLine->Arrived->empty()) FLine->Arrived.reset();
    FPending = nullptr;
    return TIoStatus::Completed;
  }

  // A read that has ended already is told of at once.
  bool NotifyWhenReadEnds(std::function<void()> Notify) override {
    if (!FLine->CanNotify || FPending == nullptr) return false;
    if (FLine->Arrived) {
      Notify();
      return true;
    }
    FLine->Notify = std::move(Notify);
    return true;
  }

  uint32_t Write(const uint8_t* Data, uint32_t Count, std::chrono::milliseconds Bound) override {
    FLine->WriteBounds.push_back(Bound);
    if (!FLine->IsOpen) return 0;
    const auto Taken = static_cast<uint32_t>(std::min<size_t>(Count, FLine->WriteRoom));
    if (FLine->WriteRoom != SIZE_MAX) FLine->WriteRoom -= Taken;
    FLine->Written.append(reinterpret_cast<const char*>(Data), Taken);
    return Taken;
  }
  bool OutputDrained() const override { return FLine->Drained; }

  std::string LastErrorText() const override { return FLine->ErrorText; }

 private:
  bool Takes(const char* Call) const { return FLine->Refuses != Call; }

  // Moves at most Size bytes of Text into Buffer, as one read takes them.
  static uint32_t Take(std::string& Text, uint8_t* Buffer, uint32_t Size) {
    const auto Count = static_cast<uint32_t>(std::min<size_t>(Text.size(), Size));
    std::memcpy(Buffer, Text.data(), Count);
    Text.erase(0, Count);
    return Count;
  }

  std::shared_ptr<TFakeLine> FLine;
  uint8_t* FPending = nullptr;
  uint32_t FPendingSize = 0;
};
