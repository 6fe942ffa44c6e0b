// A line paced as a wire is: a device wrapped so that what is written to it
// goes on at the line's own rate (10 bits a byte), each byte handed on once
// its last bit would have arrived. A virtual port has no wire and hands a
// pair to the device under test at once; paced, the pair takes its 80 ms at
// 19200 baud, as a real receiver's output does.
#pragma once

#include <memory>

#include "loop/event_loop.h"
#include "loop/loop_timer.h"
#include "serial/serial_device.h"
#include "serial/wire_pace.h"

class TPacedDevice final : public TSerialDevice {
 public:
  TPacedDevice(TEventLoop& Loop, std::unique_ptr<TSerialDevice> Inner);
  ~TPacedDevice() override;

  bool Open(int32_t PortNumber) override { return Inner().Open(PortNumber); }
  bool OpenPath(const std::string& Path) override { return Inner().OpenPath(Path); }
  bool IsOpen() const override { return FInner->IsOpen(); }
  void Close() override;
  uint32_t BaudRate() const override { return FInner->BaudRate(); }
  bool SetBaudRate(uint32_t BaudRate) override { return Inner().SetBaudRate(BaudRate); }
  void AsyncRead(uint8_t* Buffer, size_t Size, TIoDone Done) override {
    Inner().AsyncRead(Buffer, Size, std::move(Done));
  }
  // Hands on the bytes whose time has come, at least one: waits on the loop
  // for the first when none has.
  void AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) override;
  size_t OutputQueued() const override { return FInner->OutputQueued(); }
  bool FarEndPresent() override { return Inner().FarEndPresent(); }
  std::string LastErrorText() const override { return FInner->LastErrorText(); }
  std::string FailureText(const std::error_code& Error) const override {
    return FInner->FailureText(Error);
  }

 private:
  TSerialDevice& Inner() { return *FInner; }
  void WriteDue(const uint8_t* Data, size_t Size, TIoDone Done);

  TEventLoop& FLoop;
  std::unique_ptr<TSerialDevice> FInner;
  TLoopTimer FWait;
  TWirePace FPace;
  // While the owner hears of a write's end: a write it makes then goes on
  // with the same burst, however late the loop brought the news.
  bool FCompleting = false;
  std::shared_ptr<char> FAlive = std::make_shared<char>();
};
