// TCom: the serial port object. Opens a COM port by number at 19200 8N1, writes
// texts to it and cuts what arrives into CR LF lines for a callback, polled
// from its own 25 ms timer on the window thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_device.h"
#include "toolkit/object.h"
#include "toolkit/timer.h"

// Receives one line, without its CR LF.
using TLineEvent = std::function<void(std::string Line)>;
// Told once when an open connection stops working: the pending read failed
// (the device went away) or the next read could not be issued. It comes from a
// tick of the poll timer, after the lines that were complete before the loss
// have been delivered; the port is closed by then (IsOpen false, Send 0).
// Reason says why, for the operator, e.g. "the device was disconnected".
using TLostEvent = std::function<void(const std::string& Reason)>;

// Watches a port object, for a record of what happens on the line; it
// changes nothing. Every call comes from the window thread.
class TComObserver {
 public:
  virtual ~TComObserver() = default;
  // Port is "COM" and the number, or the device path as given.
  virtual void PortOpened(const std::string& /*Port*/) {}
  virtual void PortClosed() {}
  // Told as the loss is reported, just before FOnLost.
  virtual void PortLost(const std::string& /*Reason*/) {}
  // One whole write: Text as given to Send, of which Written bytes went out;
  // Dropped when nobody was there to take them (a virtual port).
  virtual void Written(const std::string& /*Text*/, uint32_t /*Written*/, bool /*Dropped*/) {}
  // What one completed read delivered.
  virtual void Received(std::string_view /*Bytes*/) {}
};

class TCom : public TObject {
 public:
  // A line that grows beyond this many bytes without a CR LF is handed to the
  // callback in pieces of this size, so that a far end that never ends its
  // lines cannot make FReceived grow without limit.
  static constexpr size_t MaxLineBytes = 4096;
  // What Send allows beyond the wire time of its text (at the line's current
  // rate, 10 bits a byte) before it gives up and returns the count written.
  static constexpr uint32_t SendMarginMs = 2000;

  TCom();
  explicit TCom(std::unique_ptr<TSerialDevice> Device);  // for tests
  ~TCom() override;

  // Puts Device in place of the one the object was created with (a virtual
  // port, say). Only while the port is not open; false otherwise.
  bool UseDevice(std::unique_ptr<TSerialDevice> Device);

  TLineEvent FOnLine;
  TLostEvent FOnLost;

  bool Open(int32_t PortNumber);
  // Opens the device at Path instead of a port by number, in the same way.
  bool OpenPath(const std::string& Path);
  void SetBaudRate(uint32_t BaudRate);
  void Close();
  uint32_t Send(const std::string& Text);
  bool IsOpen() const;  // exactly while the poll timer runs

  bool StartRead();
  void Poll();

  // Bytes received and not yet delivered as lines.
  const std::string& Received() const { return FReceived; }

  // Observers are told in the order they were added; each must outlive its
  // membership.
  void AddObserver(TComObserver* Observer);
  void RemoveObserver(TComObserver* Observer);

 private:
  bool Configure(const std::string& Port);
  void Collect();
  void DispatchLines();
  bool CutLine(std::string& Line);
  void ConnectionLost();

  std::unique_ptr<TSerialDevice> FDevice;  // holds the port handle
  TLineSettings FDCB;
  std::array<uint8_t, 256> FReadBuffer{};  // a length byte, then 255 data bytes
  uint32_t FBytesRead = 0;
  std::string FReceived;
  std::optional<std::string> FLostReason;  // a loss not yet reported
  TTimer FPollTimer;
  std::vector<TComObserver*> FObservers;
};
