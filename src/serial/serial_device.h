// The device interface that TCom is written against: one serial port device,
// with the meaning of the Windows communications functions (exclusive open,
// queue sizes, time-outs, line settings, one overlapped read that is asked
// about without waiting, a blocking write with a count). One backend per
// platform implements it (serial_device_posix.cpp, serial_device_win32.cpp).
//
// Every call comes from the window thread. A backend may wait for input on a
// thread of its own, but never calls back into its user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class TIoStatus {
  Completed,  // the read has completed; the count is valid
  Pending,    // the read goes on in the background
  Failed,     // no read is pending; LastErrorText() says why
};

struct TCommTimeouts {
  uint32_t ReadIntervalTimeout = 0;  // ms allowed between two bytes of a read
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

enum class TParity : uint8_t { None, Odd, Even, Mark, Space };
enum class TStopBits : uint8_t { One, OneAndHalf, Two };

// The line settings as the device reported them. The four named fields are the
// ones this program sets; Native holds the platform's whole settings record as
// read, so that writing the settings back leaves every other setting as found.
struct TLineSettings {
  uint32_t BaudRate = 0;
  uint8_t ByteSize = 0;
  TParity Parity = TParity::None;
  TStopBits StopBits = TStopBits::One;
  std::vector<std::byte> Native;
};

class TSerialDevice {
 public:
  virtual ~TSerialDevice() = default;  // releases whatever is still held

  // Opens port PortNumber exclusively, for reading and writing at the same
  // time. False when the port does not exist or is held by anyone, this
  // process included.
  virtual bool Open(int32_t PortNumber) = 0;
  // The same for the device at Path, as given (a link is followed at this
  // call). On a platform without device paths it always fails.
  virtual bool OpenPath(const std::string& /*Path*/) { return false; }
  virtual bool IsOpen() const = 0;
  // Releases the port; a pending read ends with it and is never collected.
  virtual void Close() = 0;

  // The set-up calls of an open port. Each returns false, with
  // LastErrorText() saying why, when the port refuses it.
  virtual bool SetupQueues(uint32_t InputBytes, uint32_t OutputBytes) = 0;
  virtual bool SetTimeouts(const TCommTimeouts& Timeouts) = 0;
  virtual bool GetState(TLineSettings& Settings) = 0;
  // Writes the four named fields over Native and applies the result. The line
  // is byte-transparent afterwards: nothing is translated, added, dropped or
  // echoed in either direction. False unless the port took all of it.
  virtual bool SetState(const TLineSettings& Settings) = 0;

  // Called before the first read of its port object only, not again at a
  // later open of the same object. Each device sets up what it
  // needs to read, and to wait for a read, in its own Open; nothing of that
  // may depend on this call.
  virtual void PrepareReading() = 0;

  // Issues a read of at most Size bytes into Buffer. Completed: the bytes are
  // in Buffer and BytesRead holds their count. Pending: Buffer belongs to the
  // device until ReadResult reports Completed, or until Close.
  virtual TIoStatus Read(uint8_t* Buffer, uint32_t Size, uint32_t& BytesRead) = 0;
  // Asks, without waiting, whether the pending read has completed. Failed when
  // the read has failed (the device went away) or no read is pending.
  virtual TIoStatus ReadResult(uint32_t& BytesRead) = 0;

  // Asks to be told once when the pending read completes or fails, so that
  // the window thread need not ask in the meantime: at once (on the calling
  // thread) when it has already ended and has not been collected yet. Notify
  // may be called on any thread, and never after Close. False, and no call,
  // when no read has been issued or the device cannot tell (the caller then
  // goes on asking).
  virtual bool NotifyWhenReadEnds(std::function<void()> Notify) {
    (void)Notify;
    return false;
  }

  // Writes Count bytes and waits until they have gone out, or until Bound has
  // passed; returns the number of bytes the device took. With a Bound of 0 it
  // does not wait: it takes what the line takes at once, or goes on writing
  // in the background and reports those bytes taken to a later call with a
  // Bound of 0; the caller passes the bytes not yet taken each time, and
  // writes with a Bound only once all are taken.
  virtual uint32_t Write(const uint8_t* Data, uint32_t Count, std::chrono::milliseconds Bound) = 0;
  // True when every byte the device took has gone out on the line. A device
  // whose Write returns only once its bytes are out (or its write has been
  // cancelled) keeps none back; one with an output queue of its own may still
  // hold bytes there after a Write that gave up waiting.
  virtual bool OutputDrained() const { return true; }

  // Why the last call that failed failed, for the operator.
  virtual std::string LastErrorText() const = 0;

  // True when the last Write went to nobody: a virtual port whose device side
  // nobody holds takes the bytes and drops them, as a line with nothing
  // attached does.
  virtual bool LastWriteDropped() const { return false; }
};

// The backend of the platform this program is built for.
std::unique_ptr<TSerialDevice> CreateSerialDevice();
