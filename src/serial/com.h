// TCom: the serial port object. Opens a COM port by number at 19200 8N1, writes
// texts to it and cuts what arrives into CR LF lines for a callback, polled
// from its own 25 ms timer on the window thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial/serial_device.h"
#include "toolkit/object.h"
#include "toolkit/timer.h"

// Receives one line, without its CR LF.
using TLineEvent = std::function<void(std::string Line)>;
// Told once when an open connection stops working (the device went away).
using TLostEvent = std::function<void(const std::string& Reason)>;

class TCom : public TObject {
 public:
  TCom();
  explicit TCom(std::unique_ptr<TSerialDevice> Device);  // for tests
  ~TCom() override;

  TLineEvent FOnLine;
  TLostEvent FOnLost;

  bool Open(int32_t PortNumber);
  void SetBaudRate(uint32_t BaudRate);
  void Close();
  uint32_t Send(const std::string& Text);
  bool IsOpen() const;  // exactly while the poll timer runs

  bool StartRead();
  void Poll();

 private:
  std::unique_ptr<TSerialDevice> FDevice;  // holds the port handle
  TLineSettings FDCB;
  std::array<uint8_t, 256> FReadBuffer{};  // a length byte, then 255 data bytes
  uint32_t FBytesRead = 0;
  std::string FReceived;
  TTimer FPollTimer;
};
