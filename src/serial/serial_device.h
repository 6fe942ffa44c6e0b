// The device interface that TCom is written against: one serial line on the
// process's event loop. Opening takes the line exclusively and sets it to
// 19200 8N1, byte-transparent, every other setting as found; reading and
// writing are asynchronous operations whose handlers run through the loop.
// One backend per platform implements it (serial_device_posix.cpp,
// serial_device_win32.cpp), and the virtual port another
// (serial_device_virtual_posix.cpp).
//
// Every call comes from the loop's thread; nothing here ever waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

class TEventLoop;

// Ends a read or a write: Error is empty, and Count bytes were moved; or the
// operation failed (the device went away) and FailureText(Error) says why
// for the operator. A device closed meanwhile never calls it.
using TIoDone = std::function<void(const std::error_code& Error, size_t Count)>;

class TSerialDevice {
 public:
  virtual ~TSerialDevice() = default;  // releases whatever is still held

  // Opens port PortNumber exclusively for reading and writing and sets the
  // line (see above). False when the port does not exist, is held by anyone
  // (this process included) or refuses the settings; LastErrorText() then
  // says why ("/dev/ttyS3: the port is in use").
  virtual bool Open(int32_t PortNumber) = 0;
  // The same for the device at Path, as given (a link is followed at this
  // call). On a platform without device paths it always fails.
  virtual bool OpenPath(const std::string& Path) = 0;
  virtual bool IsOpen() const = 0;
  // Releases the line. Operations under way end with it, and their handlers
  // are never called.
  virtual void Close() = 0;

  // The line's rate in baud, 10 bits a byte (8N1). SetBaudRate changes it on
  // an open line; false, with LastErrorText(), when the line refuses it.
  virtual uint32_t BaudRate() const = 0;
  virtual bool SetBaudRate(uint32_t BaudRate) = 0;

  // One read of at least one and at most Size bytes into Buffer, which stays
  // the device's until Done. Done comes as soon as any byte is in: there is
  // no quiet gap. At most one read is under way at a time.
  virtual void AsyncRead(uint8_t* Buffer, size_t Size, TIoDone Done) = 0;
  // One write of at least one and at most Size bytes from Data, which stays
  // the device's until Done: Done comes once the line (the driver) has taken
  // Count bytes. At most one write is under way at a time.
  virtual void AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) = 0;

  // Bytes the line has taken and not yet put on the wire (the driver's output
  // queue); 0 where the platform cannot tell.
  virtual size_t OutputQueued() const { return 0; }

  // False while nobody is there to take what is written: a virtual port whose
  // device side nobody holds. TCom then drops each message whole, as a line
  // with nothing attached does, instead of writing it.
  virtual bool FarEndPresent() { return true; }

  // Why the last call that failed failed, for the operator.
  virtual std::string LastErrorText() const = 0;
  // What a failed read or write means, for the operator ("the device was
  // disconnected").
  virtual std::string FailureText(const std::error_code& Error) const { return Error.message(); }
};

// The backend of the platform this program is built for, on Loop.
std::unique_ptr<TSerialDevice> CreateSerialDevice(TEventLoop& Loop);
