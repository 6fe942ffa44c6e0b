// What the POSIX serial devices share: a descriptor on the loop's io_context
// (epoll underneath), read and written asynchronously, whose handlers never
// run once the device has closed or gone; and what a failure of a tty means
// for the operator. The port opened by name (serial_device_posix.cpp) and the
// virtual port (serial_device_virtual_posix.cpp) build on it.
#pragma once

#include <asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "loop/event_loop.h"
#include "serial/serial_device.h"

class TPosixLine : public TSerialDevice {
 public:
  bool IsOpen() const override { return FOpen; }
  uint32_t BaudRate() const override { return FBaudRate; }
  void AsyncRead(uint8_t* Buffer, size_t Size, TIoDone Done) override;
  void AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) override;
  std::string LastErrorText() const override { return FError; }
  // EIO, an end of file and ENXIO/ENODEV are all a line whose far end or
  // adapter went away.
  std::string FailureText(const std::error_code& Error) const override;
  // Whether Error is the OS's error number Number. Asio reports those in a
  // category of its own, which does not compare equal to std::errc.
  static bool IsErrno(const std::error_code& Error, int Number);

 protected:
  explicit TPosixLine(TEventLoop& Loop);

  // Which opening a handler belongs to: it may touch the device only while
  // the device lives and that opening lasts.
  class TOpening {
   public:
    bool Lasts() const;

   private:
    friend class TPosixLine;
    std::weak_ptr<uint64_t> FCount;
    uint64_t FNumber = 0;
  };
  TOpening Opening() const;
  // Done, called only while this opening lasts.
  TIoDone Guarded(TIoDone Done) const;

  // From now on the device is open / closed; closing cancels what is under
  // way on FStream, and no handler of the opening runs after it.
  void Began() { FOpen = true; }
  void Ended();

  TEventLoop& FLoop;
  asio::posix::stream_descriptor FStream;
  std::string FError;
  uint32_t FBaudRate = 19200;

 private:
  std::shared_ptr<uint64_t> FOpenings = std::make_shared<uint64_t>(0);
  bool FOpen = false;
};
